// kiv enroll: registers this device with the centre, then logs it in.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/device_key.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "cli/user_agent.hpp"
#include "kiv-core/version.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/session.hpp"
#include "kiv-identity/proof.hpp"

namespace kiv::cli {

namespace {

// Devices that can run coding agents say so; every device has the command line.
json::Value capabilities_of(core::DevicePlatform platform) {
  // Windows, Linux and Server give agent true; any other platform gives false, while cli stays
  // true for all.
  const bool agent = platform == core::DevicePlatform::Windows || platform == core::DevicePlatform::Linux ||
                     platform == core::DevicePlatform::Server;
  return json::Value{{"agent", agent}, {"cli", true}};
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Enroll& command, const Cli&) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  if (!home::identity_exists(*home)) {
    if (auto made = cmd_init(command.name, std::nullopt, false); !made) co_return made;
  }
  auto secret = load_device_secret(*home);
  if (!secret) co_return core::fail(std::move(secret.error()));
  auto centre = centre_client::centre_client(command.server, kUserAgent);
  if (!centre) co_return core::fail(std::move(centre.error()));
  auto platform = core::parse_device_platform(secret->identity.platform);
  if (!platform) co_return core::fail(core::Error(platform.error()));

  sync::EnrollDeviceRequest request;
  request.name = command.name.value_or(secret->identity.name);
  request.platform = *platform;
  request.public_key = public_key_text(secret->key);
  request.app_version = std::string(core::kVersion);
  request.capabilities = capabilities_of(*platform);
  auto enrolled =
      co_await centre_client::enroll_device(*centre, command.enrollment_token, std::move(request));
  if (!enrolled) co_return core::fail(std::move(enrolled.error()).context("enrolment failed"));

  home::Identity identity = std::move(secret->identity);
  identity.device_id = enrolled->device.id;
  identity.fingerprint = identity::compute_fingerprint(identity::public_key(secret->key));
  identity.server = centre->base;
  if (auto saved = home::save_identity(*home, identity); !saved) co_return saved;
  write_out(terminal_safe(fmt::format("Enrolled as {} ({})\n  user:        {}\n  fingerprint: {}\n",
                                      enrolled->device.name, enrolled->device.id.to_string(),
                                      enrolled->user.display_name, enrolled->device.fingerprint)));

  auto grant = co_await cmd_login(*centre, secret->key, enrolled->device.id);
  if (!grant) {
    write_err(terminal_safe(fmt::format("Enrolled, but login failed: {}\n", grant.error().joined())));
    write_err("Run `kiv login` to retry.\n");
    co_return core::Status{};
  }
  home::Session session{centre->base, std::move(grant->session_token), grant->expires_at, grant->user_name};
  if (auto saved = home::save_session(*home, session); !saved) co_return saved;
  write_out(fmt::format("Logged in. Session valid until {}\n", core::full_utc_text(grant->expires_at)));
  co_return core::Status{};
}

}  // namespace kiv::cli
