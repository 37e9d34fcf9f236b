#pragma once
// The real kiv-service binary run as a child process with an environment of the test's choosing, its
// standard output and error captured in files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/event_deadline.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::testing {

class ServiceProcess : public ChildProcess {
 public:
  // `env` is the whole environment of the child ("NAME=value").
  ServiceProcess(std::vector<std::string> args, std::vector<std::string> env,
                 const std::filesystem::path& out_dir);

  // The exit status once the child has ended, none if it has not within `timeout` (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = kEventDeadline);
  // The port of the listening line, once it has been printed; 0 if the child ended first.
  std::uint16_t wait_for_port(std::chrono::milliseconds timeout = kEventDeadline);
};

// The environment a service test starts from: KIV_HOME set, nothing else of the parent's.
std::vector<std::string> service_env(const std::filesystem::path& home);

}  // namespace kiv::testing
