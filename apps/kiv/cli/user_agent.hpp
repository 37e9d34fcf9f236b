#pragma once
// The user agent of every request the command line makes to the centre: "kiv-cli/" and the version.

#include <string>

#include "kiv-core/version.hpp"

namespace kiv::cli {

inline const std::string kUserAgent = "kiv-cli/" + std::string(core::kVersion);

}  // namespace kiv::cli
