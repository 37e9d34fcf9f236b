/*
 * Runs the service binary as a child process whose wait is bounded by a kill, and learns its port
 * from what it prints.
 */
#include "testing/service_process.hpp"

namespace kiv::testing {

std::vector<std::string> service_env(const std::filesystem::path& home) {
  return {"KIV_HOME=" + home.string(), "NO_COLOR=1"};
}

ServiceProcess::ServiceProcess(std::vector<std::string> args, std::vector<std::string> env,
                               const std::filesystem::path& out_dir)
    : ChildProcess(KIV_SERVICE_BINARY, std::move(args), std::move(env), out_dir) {}

std::optional<int> ServiceProcess::wait(std::chrono::milliseconds timeout) {
  auto status = ChildProcess::wait(timeout);
  if (!status) kill();
  return status;
}

std::uint16_t ServiceProcess::wait_for_port(std::chrono::milliseconds timeout) {
  // The newline in the pattern keeps a half-written line from matching with a shortened port. A
  // line ending in ":8123" gives 8123.
  auto port = wait_for_output(R"(Kiv local service listening on http://.*:(\d+)\n)", timeout);
  return port ? static_cast<std::uint16_t>(std::stoi(*port)) : 0;
}

}  // namespace kiv::testing
