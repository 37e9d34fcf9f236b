#pragma once
// identity.json: the device's key seed, name and platform, and what enrolment adds.

#include <filesystem>
#include <optional>
#include <string>

#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::home {

// `secret` is the Ed25519 seed in padded standard base64: never log it or put it in a message.
struct Identity {
  std::string secret;
  std::string name;
  std::string platform;  // a DevicePlatform text; read without checking
  std::optional<core::Uuid> device_id;
  std::optional<std::string> fingerprint;
  std::optional<std::string> server;
  core::UtcTime created_at;
};

constexpr auto describe(json::tag<Identity>) {
  using I = Identity;
  return json::record<I>(
      "Identity", json::required("secret", &I::secret), json::required("name", &I::name),
      json::required("platform", &I::platform), json::optional("device_id", &I::device_id).omit_none(),
      json::optional("fingerprint", &I::fingerprint).omit_none(),
      json::optional("server", &I::server).omit_none(), json::required("created_at", &I::created_at));
}

inline constexpr std::string_view kNotEnrolled = "this device is not enrolled yet; run `kiv enroll`";

// The identity's device id, or kNotEnrolled.
core::Result<core::Uuid> require_enrolled(const Identity& identity);

std::filesystem::path identity_path(const std::filesystem::path& home);

// Whether anything stands at identity_path (a missing home directory gives false).
bool identity_exists(const std::filesystem::path& home);

// Read anew at every call. Failures: "no identity at {path} — run `kiv init` first" (missing or
// unreadable), "{path} is not valid identity JSON".
core::Result<Identity> load_identity(const std::filesystem::path& home);

// Makes sure the home directory exists and replaces identity.json whole; "could not write {path}".
core::Status save_identity(const std::filesystem::path& home, const Identity& identity);

}  // namespace kiv::home
