/*
 * Keeps one login on disk as JSON and answers whether it may still be used. require_session runs
 * the whole chain, load_session and then check_session_expiry, and turns "no session" into an
 * error, while load_session alone leaves both absence and expiry for its caller to judge. No state
 * is held between calls.
 */
#include "kiv-home/session.hpp"

#include <system_error>

#include "kiv-home/home_dir.hpp"
#include "kiv-home/private_file.hpp"
#include "kiv-home/saved_json.hpp"

namespace kiv::home {

std::filesystem::path session_path(const std::filesystem::path& home) {
  return home / kSessionFile;
}

core::Result<std::optional<Session>> load_session(const std::filesystem::path& home) {
  auto path = session_path(home);
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // status() follows links, so a dangling link counts as no session. A directory of that name
  // passes this test and fails at the read below.
  if (ec || !std::filesystem::exists(status)) return std::optional<Session>{};
  auto text = read_text_file(path);
  if (!text) return core::fail(core::Error(text.error()).context("could not read " + display(path)));
  auto session = json::from_text<Session>(*text);
  if (!session) {
    // Naming "token" has the reader's reason given without that field's value, which would
    // otherwise reach the message.
    return core::fail(core::Error(reader_reason(session.error(), {"token"}))
                          .context(display(path) + " is not valid session JSON"));
  }
  return std::optional<Session>(std::move(*session));
}

bool is_expired(const Session& session, const core::UtcTime& now) {
  return session.expires_at < now;
}

core::Error session_expired_error(const Session& session) {
  return core::Error("session expired at " + core::full_utc_text(session.expires_at) + "; run `kiv login`");
}

core::Result<std::optional<Session>> check_session_expiry(std::optional<Session> session) {
  if (session && is_expired(*session, core::now_utc())) return core::fail(session_expired_error(*session));
  return session;
}

core::Result<Session> require_session(const std::filesystem::path& home) {
  auto session = load_session(home);
  if (!session) return core::fail(std::move(session.error()));
  if (!*session) return core::fail(core::Error(std::string(kNotLoggedIn)));
  auto checked = check_session_expiry(std::move(*session));
  if (!checked) return core::fail(std::move(checked.error()));
  // Two dereferences, Result and then optional; the inner one holds because check_session_expiry
  // hands a present session back present.
  return std::move(**checked);
}

core::Status save_session(const std::filesystem::path& home, const Session& session) {
  if (auto made = ensure_home_dir(home); !made) return made;
  auto path = session_path(home);
  if (auto written = replace_private_file(path, saved_text(session)); !written) {
    return core::fail(core::Error(written.error()).context("could not write " + display(path)));
  }
  return {};
}

core::Status clear_session(const std::filesystem::path& home) {
  auto path = session_path(home);
  std::error_code ec;
  auto status = std::filesystem::symlink_status(path, ec);
  // symlink_status looks at the link itself, so a dangling link is still deleted.
  if (ec || !std::filesystem::exists(status)) return {};
  // remove() gives false without an error code when the file vanished after the check above; that
  // counts as success.
  if (!std::filesystem::remove(path, ec) && ec) {
    return core::fail(core::Error(ec.message()).context("could not remove " + display(path)));
  }
  return {};
}

}  // namespace kiv::home
