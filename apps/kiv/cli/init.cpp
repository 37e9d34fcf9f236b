// kiv init: a new device identity.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/device_key.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-identity/proof.hpp"

namespace kiv::cli {

// Creates this device's signing key, stores it with the device's name and platform, and prints the
// public half for the user. Everything that can be refused is checked before the key is made, and
// nothing is reported as created until the identity has been saved.
core::Status cmd_init(const std::optional<std::string>& name, const std::optional<std::string>& platform_text,
                      bool force) {
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  if (!force && home::identity_exists(*home)) {
    // The stored identity is loaded to name the device in the refusal. If it cannot be read, that
    // error is returned and the identity stays in place; only --force gets past this block.
    auto existing = home::load_identity(*home);
    if (!existing) return core::fail(std::move(existing.error()));
    return core::fail(
        "identity already exists at {} (device {}). Use --force to replace it; the new key must be enrolled "
        "again.",
        home::display(home::identity_path(*home)), existing->name);
  }
  core::DevicePlatform platform = core::this_platform();
  // An unknown platform word ends the command here, before a key exists or anything is written.
  if (platform_text) {
    auto parsed = core::parse_device_platform(*platform_text);
    if (!parsed) return core::fail(core::Error(parsed.error()));
    platform = *parsed;
  }
  auto key = identity::generate_signing_key();
  if (!key) return core::fail(std::move(key.error()));

  home::Identity identity;
  identity.secret = identity::secret_text(*key);
  identity.name = name.value_or(default_device_name());
  identity.platform = std::string(core::text_of(platform));
  identity.fingerprint = identity::compute_fingerprint(identity::public_key(*key));
  identity.created_at = core::now_utc();
  // Saving comes before the output, so a failed save never shows a fingerprint for a key that was
  // not kept.
  if (auto saved = home::save_identity(*home, identity); !saved) return saved;

  // The name can be the user's own text, hence terminal_safe.
  write_out(terminal_safe(fmt::format("Created identity for {} ({})\n", identity.name, identity.platform)));
  write_out(fmt::format("  fingerprint: {}\n", *identity.fingerprint));
  write_out(fmt::format("  public key:  {}\n", public_key_text(*key)));
  write_out("  next: kiv enroll --server URL --token TOKEN\n");
  return {};
}

boost::asio::awaitable<core::Status> run_command(const Init& command, const Cli&) {
  co_return cmd_init(command.name, command.platform, command.force);
}

}  // namespace kiv::cli
