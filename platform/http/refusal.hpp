#pragma once
// The plain-text refusals the server sends, before any handler runs, for a request whose body or query
// string does not read, and the query string read into a record. Apart from the connection: the
// caller sends the refusal as it is (http::read_json_record and read_query_record, inputs.hpp).

#include <cstdint>
#include <expected>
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

// True for "application/json" and for "application/<subtype>+json", letter case ignored, with
// parameters such as "; charset=utf-8" allowed; false for anything else or a malformed value.
bool is_json_content_type(std::string_view value);

// The refusals, each beginning with its fixed sentence.
Refusal unsupported_media_type();                     // 415
Refusal body_too_large();                             // 413
Refusal body_unreadable(std::string_view reason);     // 400: the body could not be received
Refusal body_refusal(const json::ReadError& error);   // 400 for syntax faults, 422 for data faults
Refusal query_refusal(const json::ReadError& error);  // 400

// Reads the query part of a request target (without the "?").
template <json::Record T>
std::expected<T, Refusal> read_query(std::string_view query) {
  auto read = json::from_query<T>(query);
  if (!read) return std::unexpected(query_refusal(read.error()));
  return std::move(*read);
}

}  // namespace kiv::http
