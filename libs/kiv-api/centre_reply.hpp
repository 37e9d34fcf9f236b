#pragma once
// How the service turns a centre reply, its status and body text, into the record it expects or an
// error. Pure functions: the HTTP client hands them what it received.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/devices.hpp"

namespace kiv::api {

// Failures before a reply exists: "server unreachable" and "could not read response body", each with
// the transport's text as cause.
core::Error server_unreachable(std::string cause);
core::Error unreadable_body(std::string cause);

// The standard reason phrase of a status, none for a number without one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);
// "404 Not Found"; "599 <unknown status code>".
std::string status_line(std::uint16_t status);

// A reply outside 2xx: a body that reads as the centre's error body gives "{message} ({code})", any
// other body "HTTP {status line}: {body}".
core::Error centre_error(std::uint16_t status, std::string_view body);

// A 2xx body that does not read as the expected record: "unexpected response body: {body}" with the
// reader's error as cause.
core::Error unexpected_body(std::string_view body, const json::ReadError& error);

// The same for a reply that carries a credential: neither the body nor any text the reader quotes
// from it reaches the error ("unexpected response body", the reader's message with strings withheld).
core::Error unexpected_secret_body(const json::ReadError& error);

// Replies whose body holds a session or provider token.
template <class T>
inline constexpr bool carries_secret = false;
template <>
inline constexpr bool carries_secret<sync::SessionResponse> = true;
template <>
inline constexpr bool carries_secret<sync::VoiceSessionGrant> = true;

// The reply rule: a 2xx body read as T, any other status through centre_error.
template <class T>
core::Result<T> read_centre_reply(std::uint16_t status, std::string_view body) {
  if (status < 200 || status > 299) return core::fail(centre_error(status, body));
  auto record = json::from_text<T>(body);
  if (!record) {
    if constexpr (carries_secret<T>) {
      return core::fail(unexpected_secret_body(record.error()));
    } else {
      return core::fail(unexpected_body(body, record.error()));
    }
  }
  return std::move(*record);
}

// The reply rule where any JSON value will do (a reply whose content is not needed, or one shown as
// it comes): a 2xx body that is one JSON value, else the errors of read_centre_reply.
core::Result<json::Value> read_centre_value(std::uint16_t status, std::string_view body);

// The local reply of GET /v1/devices: the centre's devices written again in its order, capabilities
// always present (null when none), absent versions and last login left out.
std::string device_list_reply(const sync::DeviceListResponse& list);

}  // namespace kiv::api
