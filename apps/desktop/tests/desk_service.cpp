/*
 * Writes a device identity into a home directory, starts the service process over it and builds
 * the base URL from the port the service reports.
 */
#include "desk_service.hpp"

#include <stdexcept>

#include "kiv-home/identity.hpp"
#include "records.hpp"

namespace kiv::desktop::test {

namespace {

std::vector<std::string> desk_home(const std::filesystem::path& home) {
  home::Identity identity;
  identity.secret = "c2VjcmV0";
  identity.name = "desk";
  identity.platform = "linux";
  identity.device_id = id(11);
  identity.created_at = core::now_utc();
  if (!home::save_identity(home, identity)) throw std::runtime_error("could not write identity.json");
  auto env = testing::service_env(home);
  env.push_back("KIV_LOG=off");
  return env;
}

}  // namespace

// The home is prepared while the arguments of process_ are built, so the identity is on disk
// before the service starts. Port 0 lets the system choose.
DeskService::DeskService(const std::filesystem::path& home, const std::filesystem::path& out_dir)
    : process_({"--bind", "127.0.0.1:0", "--no-watch"}, desk_home(home), out_dir) {
  auto port = process_.wait_for_port();
  if (port == 0) throw std::runtime_error("kiv-service did not start: " + process_.err());
  url_ = "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace kiv::desktop::test
