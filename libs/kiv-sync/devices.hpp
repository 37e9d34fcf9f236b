/*
 * Defines plain data records and, beside each, a describe overload that maps its members to JSON
 * names, so one table serves both reading and writing. Login takes two exchanges: a
 * ChallengeRequest names the device, the ChallengeResponse gives a challenge and its id, and a
 * VerifyRequest returns that id with a signature, which leads to a SessionResponse. DeviceSummary
 * is the shared view of a device, nested in the enrolment, session, list and revocation answers,
 * so a change to its table changes all four. The records hold text and values only; decoding keys
 * and signatures is left to the routes.
 */
#pragma once
// The records of the centre's enrolment, login, logout and device routes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::sync {

struct DeviceSummary {
  core::Uuid id;
  std::string name;
  core::DevicePlatform platform = core::DevicePlatform::Unknown;
  // That makes 39 characters in all. 32 hex digits are 16 bytes, half of a full SHA-256 digest, so
  // comparing it with a whole digest never matches.
  std::string fingerprint;  // "sha256:" and 32 lower-case hex digits
  core::DeviceStatus status = core::DeviceStatus::Pending;
  json::Value capabilities;  // as given at the latest enrolment; always written
  std::optional<std::string> os_version;
  std::optional<std::string> app_version;
  std::optional<core::UtcTime> last_seen_at;  // latest login
  core::UtcTime created_at;                   // first enrolment
};

constexpr auto describe(json::tag<DeviceSummary>) {
  using D = DeviceSummary;
  // A member missing from this table would not cross the wire. Required members must be present
  // when read; defaulted ones may be absent. With omit_none an empty optional loses its key,
  // without it the key stays: a device that has never logged in has no "last_seen_at" at all, yet
  // without capabilities it still shows "capabilities" as null.
  return json::record<D>("DeviceSummary", json::required("id", &D::id), json::required("name", &D::name),
                         json::required("platform", &D::platform),
                         json::required("fingerprint", &D::fingerprint), json::required("status", &D::status),
                         json::defaulted("capabilities", &D::capabilities),
                         json::defaulted("os_version", &D::os_version).omit_none(),
                         json::defaulted("app_version", &D::app_version).omit_none(),
                         json::defaulted("last_seen_at", &D::last_seen_at).omit_none(),
                         json::required("created_at", &D::created_at));
}

struct UserSummary {
  core::Uuid id;
  std::string display_name;
};

constexpr auto describe(json::tag<UserSummary>) {
  return json::record<UserSummary>("UserSummary", json::required("id", &UserSummary::id),
                                   json::required("display_name", &UserSummary::display_name));
}

// Body of POST "/v1/devices/enroll"; the enrolment token travels in a header, never here.
struct EnrollDeviceRequest {
  std::string name;
  core::DevicePlatform platform = core::DevicePlatform::Unknown;
  // Held as text, so reading the record does not prove the length: 32 bytes make 44 base64
  // characters with padding, but a shorter or malformed string gets this far too.
  std::string public_key;  // base64 of the 32-byte Ed25519 key; decoded by the route
  std::optional<std::string> os_version;
  std::optional<std::string> app_version;
  json::Value capabilities;  // null when none; always written
};

constexpr auto describe(json::tag<EnrollDeviceRequest>) {
  using R = EnrollDeviceRequest;
  // Name, platform and key must be given; the versions and capabilities may be left out by a
  // device that does not report them.
  return json::record<R>(
      "EnrollDeviceRequest", json::required("name", &R::name), json::required("platform", &R::platform),
      json::required("public_key", &R::public_key), json::defaulted("os_version", &R::os_version).omit_none(),
      json::defaulted("app_version", &R::app_version).omit_none(),
      json::defaulted("capabilities", &R::capabilities));
}

struct EnrollDeviceResponse {
  DeviceSummary device;
  UserSummary user;
  core::UtcTime server_time;
};

constexpr auto describe(json::tag<EnrollDeviceResponse>) {
  using R = EnrollDeviceResponse;
  return json::record<R>("EnrollDeviceResponse", json::required("device", &R::device),
                         json::required("user", &R::user), json::required("server_time", &R::server_time));
}

struct ChallengeRequest {
  core::Uuid device_id;
};

constexpr auto describe(json::tag<ChallengeRequest>) {
  return json::record<ChallengeRequest>("ChallengeRequest",
                                        json::required("device_id", &ChallengeRequest::device_id));
}

struct ChallengeResponse {
  core::Uuid challenge_id;
  // 32 bytes fill eleven groups of three, the last one short, so the text is 44 characters ending
  // in one "=".
  std::string challenge;  // padded base64 of 32 random bytes
  core::UtcTime expires_at;
};

constexpr auto describe(json::tag<ChallengeResponse>) {
  using R = ChallengeResponse;
  return json::record<R>("ChallengeResponse", json::required("challenge_id", &R::challenge_id),
                         json::required("challenge", &R::challenge),
                         json::required("expires_at", &R::expires_at));
}

// Carries no device id: the challenge id is the only link back to the device that asked, so the
// two must stay tied together between the requests.
struct VerifyRequest {
  core::Uuid challenge_id;
  // With padding, 64 bytes come to 88 characters; the record accepts other lengths.
  std::string signature;  // base64 of the 64-byte signature; decoded by the route
};

constexpr auto describe(json::tag<VerifyRequest>) {
  using R = VerifyRequest;
  return json::record<R>("VerifyRequest", json::required("challenge_id", &R::challenge_id),
                         json::required("signature", &R::signature));
}

// `session_token` is the bearer credential: keep it out of logs and error texts.
struct SessionResponse {
  std::string session_token;
  // Required, so a session is never handed out without its end time.
  core::UtcTime expires_at;
  DeviceSummary device;
  UserSummary user;
};

constexpr auto describe(json::tag<SessionResponse>) {
  using R = SessionResponse;
  return json::record<R>("SessionResponse", json::required("session_token", &R::session_token),
                         json::required("expires_at", &R::expires_at), json::required("device", &R::device),
                         json::required("user", &R::user));
}

struct LogoutResponse {
  // True by default, so a default-built record is already the success answer.
  bool ok = true;
};

constexpr auto describe(json::tag<LogoutResponse>) {
  return json::record<LogoutResponse>("LogoutResponse", json::required("ok", &LogoutResponse::ok));
}

// Every device of the owner, oldest enrolment first. The local service writes it again unchanged.
struct DeviceListResponse {
  std::vector<DeviceSummary> devices;
};

constexpr auto describe(json::tag<DeviceListResponse>) {
  return json::record<DeviceListResponse>("DeviceListResponse",
                                          json::required("devices", &DeviceListResponse::devices));
}

struct RevokeDeviceResponse {
  DeviceSummary device;  // now "revoked"
  // A count, so zero is a valid answer for a device without open sessions.
  std::uint64_t sessions_revoked = 0;
};

constexpr auto describe(json::tag<RevokeDeviceResponse>) {
  using R = RevokeDeviceResponse;
  return json::record<R>("RevokeDeviceResponse", json::required("device", &R::device),
                         json::required("sessions_revoked", &R::sessions_revoked));
}

}  // namespace kiv::sync
