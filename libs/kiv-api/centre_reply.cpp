/*
 * Turns the outcome of a request to the centre into a value or a readable error, without I/O or
 * shared state. The status is judged before the body: outside 200 to 299 centre_error takes over,
 * preferring the centre's own message and falling back to status_line, which builds on
 * reason_phrase. Inside that range the body is parsed, and a failure becomes an error that shows
 * the body or, for replies carrying a credential, withholds quoted text.
 */
#include "kiv-api/centre_reply.hpp"

#include <fmt/format.h>

#include "kiv-sync/api_error.hpp"

namespace kiv::api {

core::Error server_unreachable(std::string cause) {
  return core::Error(std::move(cause)).context("server unreachable");
}

core::Error unreadable_body(std::string cause) {
  return core::Error(std::move(cause)).context("could not read response body");
}

std::optional<std::string_view> reason_phrase(std::uint16_t status) {
  struct Reason {
    std::uint16_t status;
    // A view of a string literal, so what reason_phrase returns stays valid after the call.
    std::string_view phrase;
  };
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The first match wins and each status has one row, so row order does not affect the result. 306
  // has no row, so status_line falls back to its placeholder for it.
  for (const auto& reason : kReasons) {
    if (reason.status == status) return reason.phrase;
  }
  return std::nullopt;
}

std::string status_line(std::uint16_t status) {
  return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

core::Error centre_error(std::uint16_t status, std::string_view body) {
  // When the body reads as the centre's error record, the HTTP status does not appear in the text.
  if (auto parsed = json::from_text<sync::ApiErrorBody>(body)) {
    return core::Error::format("{} ({})", parsed->error.message, parsed->error.code);
  }
  // Status 502 with the body "down" gives "HTTP 502 Bad Gateway: down".
  return core::Error::format("HTTP {}: {}", status_line(status), body);
}

core::Error unexpected_body(std::string_view body, const json::ReadError& error) {
  return core::Error(error.text()).context(fmt::format("unexpected response body: {}", body));
}

core::Error unexpected_secret_body(const json::ReadError& error) {
  // Quoted strings in the reader's message ("invalid type: string \"...\"") are cut out.
  const std::string text = error.text();
  std::string safe;
  // Copies up to a quote, puts a placeholder for the quoted part and resumes after the closing
  // quote: string "ab\"c", expected u64 becomes string "…", expected u64.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      safe.push_back(text[i]);
      continue;
    }
    safe += "\"…\"";
    // Leaves i on the closing quote, which the outer ++i steps past. With no closing quote, the
    // rest of the text is dropped.
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      // A backslash and the character after it are skipped as a pair; otherwise an escaped quote
      // would end the string early and its tail would be copied.
      if (text[i] == '\\') ++i;
    }
  }
  return core::Error(std::move(safe)).context("unexpected response body");
}

core::Result<json::Value> read_centre_value(std::uint16_t status, std::string_view body) {
  if (status < 200 || status > 299) return core::fail(centre_error(status, body));
  auto value = json::parse_value(body);
  if (!value) return core::fail(unexpected_body(body, value.error()));
  return std::move(*value);
}

std::string device_list_reply(const sync::DeviceListResponse& list) {
  return json::to_text(list);
}

}  // namespace kiv::api
