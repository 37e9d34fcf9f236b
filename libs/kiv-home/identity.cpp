/*
 * Loads and saves the device identity as JSON under the home directory. Nothing is cached:
 * load_identity reads text, parses it and wraps each failure with the path, while save_identity
 * prepares the directory and then replaces the file. A device counts as enrolled once device_id is
 * set.
 */
#include "kiv-home/identity.hpp"

#include <system_error>

#include "kiv-home/home_dir.hpp"
#include "kiv-home/private_file.hpp"
#include "kiv-home/saved_json.hpp"

namespace kiv::home {

std::filesystem::path identity_path(const std::filesystem::path& home) {
  return home / kIdentityFile;
}

core::Result<core::Uuid> require_enrolled(const Identity& identity) {
  if (!identity.device_id) return core::fail(core::Error(std::string(kNotEnrolled)));
  return *identity.device_id;
}

bool identity_exists(const std::filesystem::path& home) {
  std::error_code ec;
  // The error_code form reports a failed lookup through ec instead of throwing.
  return std::filesystem::exists(std::filesystem::status(identity_path(home), ec));
}

core::Result<Identity> load_identity(const std::filesystem::path& home) {
  auto path = identity_path(home);
  auto text = read_text_file(path);
  if (!text) {
    return core::fail(
        core::Error(text.error()).context("no identity at " + display(path) + " — run `kiv init` first"));
  }
  auto identity = json::from_text<Identity>(*text);
  if (!identity) {
    // Parser messages can quote the value they met, so naming "secret" here keeps the key seed out
    // of the error text.
    return core::fail(core::Error(reader_reason(identity.error(), {"secret"}))
                          .context(display(path) + " is not valid identity JSON"));
  }
  return std::move(*identity);
}

core::Status save_identity(const std::filesystem::path& home, const Identity& identity) {
  // The directory must come first, because the replacement is written to a temporary file beside
  // the target.
  if (auto made = ensure_home_dir(home); !made) return made;
  auto path = identity_path(home);
  if (auto written = replace_private_file(path, saved_text(identity)); !written) {
    return core::fail(core::Error(written.error()).context("could not write " + display(path)));
  }
  return {};
}

}  // namespace kiv::home
