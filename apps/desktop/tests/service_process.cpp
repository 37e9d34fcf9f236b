/*
 * Starts kiv-service as a child process and learns its address. The identity is written into the
 * home while the child's environment is being put together, so it is on disk before the process
 * exists; the constructor then waits for the child's output to name its port and forms the URL.
 */
#include "service_process.hpp"

#include <stdexcept>

#include "kiv-home/identity.hpp"
#include "records.hpp"

namespace kiv::desktop::test {

namespace {

const std::filesystem::path& with_identity(const std::filesystem::path& home) {
  home::Identity identity;
  identity.secret = "c2VjcmV0";
  identity.name = "desk";
  identity.platform = "linux";
  identity.device_id = id(11);
  identity.created_at = core::now_utc();
  if (!home::save_identity(home, identity)) throw std::runtime_error("could not write identity.json");
  return home;
}

}  // namespace

RunningService::RunningService(const std::string& binary, const std::filesystem::path& home,
                               const std::filesystem::path& out_dir)
    : process_(binary, {"--bind", "127.0.0.1:0", "--no-watch"},
               {"KIV_HOME=" + with_identity(home).string(), "KIV_LOG=off"}, out_dir) {
  // Binding to port 0 lets the system pick a free port, so the number has to come from the
  // listening line.
  auto port = process_.wait_for_output(R"(listening on http://127\.0\.0\.1:(\d+)\n)", std::chrono::seconds(15));
  if (!port) throw std::runtime_error("kiv-service did not start: " + process_.err());
  url_ = "http://127.0.0.1:" + *port;
}

}  // namespace kiv::desktop::test
