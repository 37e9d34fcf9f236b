#pragma once
// session.json: the bearer session the centre issued at the last login.

#include <filesystem>
#include <optional>
#include <string>

#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::home {

// `token` is a credential: never log it or put it in a message.
struct Session {
  std::string server;
  std::string token;
  core::UtcTime expires_at;
  std::optional<std::string> user_name;  // written as null when none
};

constexpr auto describe(json::tag<Session>) {
  using S = Session;
  return json::record<S>("Session", json::required("server", &S::server), json::required("token", &S::token),
                         json::required("expires_at", &S::expires_at),
                         json::optional("user_name", &S::user_name));
}

std::filesystem::path session_path(const std::filesystem::path& home);

// Read anew at every call. No session when the file's metadata cannot be read (absent included).
// Failures: "could not read {path}", "{path} is not valid session JSON".
core::Result<std::optional<Session>> load_session(const std::filesystem::path& home);

// load_session, then "not logged in; run `kiv login`" without a session and the expiry error for an
// expired one.
core::Result<Session> require_session(const std::filesystem::path& home);

// Strictly before `now`, to the nanosecond: a session expiring at this very instant is still valid.
bool is_expired(const Session& session, const core::UtcTime& now);

// "session expired at 2026-03-01 10:20:30 UTC; run `kiv login`".
core::Error session_expired_error(const Session& session);

// No session stays no session; an expired one gives session_expired_error.
core::Result<std::optional<Session>> check_session_expiry(std::optional<Session> session);

// Makes sure the home directory exists and replaces session.json whole; "could not write {path}".
core::Status save_session(const std::filesystem::path& home, const Session& session);

// Deletes session.json when its metadata can be read; an absent file is success.
// Failure: "could not remove {path}".
core::Status clear_session(const std::filesystem::path& home);

inline constexpr std::string_view kNotLoggedIn = "not logged in; run `kiv login`";

}  // namespace kiv::home
