#pragma once
// The agent runner's log target.

#include <memory>

#include "log/log.hpp"

namespace kiv::agents {

inline constexpr std::string_view kLogTarget = "kiv_agents::opencode";

inline std::shared_ptr<spdlog::logger> opencode_log() {
  return log::get(kLogTarget);
}

}  // namespace kiv::agents
