#pragma once
// Request bodies and query strings read into records, with the plain-text refusals the server sends
// when they do not read, before any handler runs. Apart from the connection: the caller passes the
// Content-Type header value and the body bytes, and sends the refusal as it is.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.hpp"
#include "json/api.hpp"
#include "json/query.hpp"

namespace kiv::http {

// A request that never reaches its handler: the status and the plain-text body of the answer.
struct Refusal {
  std::uint16_t status = 400;
  std::string text;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The fixed sentences that begin each refusal; a reason may follow after ": ".
inline constexpr std::string_view kQueryRefusal = "Failed to deserialize query string";
inline constexpr std::string_view kContentTypeRefusal =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kSyntaxRefusal = "Failed to parse the request body as JSON";
inline constexpr std::string_view kDataRefusal = "Failed to deserialize the JSON body into the target type";
inline constexpr std::string_view kBufferRefusal = "Failed to buffer the request body";
inline constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";

// Largest body that is read at all; a longer one is refused with 413.
inline constexpr std::size_t kMaxBodyBytes = 2'097'152;

// True for "application/json" and for "application/<subtype>+json", letter case ignored, with
// parameters such as "; charset=utf-8" allowed; false for anything else or a malformed value.
bool is_json_content_type(std::string_view value);

// The refusals, each beginning with its fixed sentence.
Refusal unsupported_media_type();                     // 415
Refusal body_too_large();                             // 413
Refusal body_unreadable(std::string_view reason);     // 400: the body could not be received
Refusal body_refusal(const json::ReadError& error);   // 400 for syntax faults, 422 for data faults
Refusal query_refusal(const json::ReadError& error);  // 400

// Checks, in this order: the content type (none counts as not JSON), the length, then reads the
// whole body as one T followed by nothing but white space.
template <class T>
std::expected<T, Refusal> read_body(std::optional<std::string_view> content_type, std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type)) return std::unexpected(unsupported_media_type());
  if (body.size() > kMaxBodyBytes) return std::unexpected(body_too_large());
  auto read = json::from_text<T>(body);
  if (!read) return std::unexpected(body_refusal(read.error()));
  return std::move(*read);
}

// Reads the query part of a request target (without the "?").
template <json::Record T>
std::expected<T, Refusal> read_query(std::string_view query) {
  auto read = json::from_query<T>(query);
  if (!read) return std::unexpected(query_refusal(read.error()));
  return std::move(*read);
}

}  // namespace kiv::http
