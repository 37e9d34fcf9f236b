/*
 * Sets up a private home directory for each test and runs the real kiv binary in it.
 * `KivHome::kiv` passes its arguments to `run_program` with the environment that `env` builds, and
 * `read` looks at what a command left in the home. A test that needs an enrolled device calls
 * `enrolled_home` before running commands. The masking functions then turn output that varies from
 * run to run into text that can be compared.
 */
#include "kiv_run.hpp"

#include <regex>
#include <stdexcept>

#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "kiv-identity/signing.hpp"

namespace kiv::cli::test {

// `home_` is derived from `dir_`, so `dir_` has to stay declared first in the class.
KivHome::KivHome() : home_(dir_.path() / "home") {}

std::vector<std::string> KivHome::env(const std::vector<std::string>& extra) const {
  std::vector<std::string> out{"HOME=" + dir_.path().string(), "KIV_HOME=" + home_.string()};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Ran KivHome::kiv(const std::vector<std::string>& args, const std::vector<std::string>& extra) const {
  return run_program(KIV_BINARY, args, env(extra));
}

std::string KivHome::read(std::string_view file) const {
  return testing::read_file(home_ / file);
}

void enrolled_home(const KivHome& h, const std::string& server, const std::string& token,
                   std::string_view device_id) {
  auto key = identity::generate_signing_key();
  if (!key) throw std::runtime_error(key.error().joined());
  home::Identity identity;
  identity.secret = identity::secret_text(*key);
  identity.name = "laptop";
  identity.platform = "linux";
  // `device_id` has to be a valid UUID text, because the parse result is dereferenced directly.
  identity.device_id = *core::parse_uuid_text(device_id);
  identity.server = server;
  identity.created_at = core::now_utc();
  if (auto saved = home::save_identity(h.home(), identity); !saved)
    throw std::runtime_error(saved.error().joined());
  // 4,102,444,800 seconds after 1970 is 2100-01-01 00:00:00 UTC.
  home::Session session{server, token, core::UtcTime{4'102'444'800, 0}, "Owner"};
  if (auto saved = home::save_session(h.home(), session); !saved)
    throw std::runtime_error(saved.error().joined());
}

std::string masked(const std::string& text, const std::string& pattern, const std::string& with) {
  return std::regex_replace(text, std::regex(pattern), with);
}

// Only lowercase UUIDs match. "2025-03-04T09:05:07.5Z" becomes <time>, while "2025-03-04 09:05:07
// UTC" becomes <utc>.
std::string masked_ids(const std::string& text) {
  std::string out = masked(text, "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "<id>");
  out = masked(out, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|\+00:00))", "<time>");
  out = masked(out, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? UTC)", "<utc>");
  return masked(out, "sha256:[0-9a-f]{32}", "<fp>");
}

}  // namespace kiv::cli::test
