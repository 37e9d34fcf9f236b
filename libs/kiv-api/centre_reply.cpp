#include "kiv-api/centre_reply.hpp"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>

#include "kiv-sync/api_error.hpp"

namespace kiv::api {

core::Error server_unreachable(std::string cause) {
  return core::Error(std::move(cause)).context("server unreachable");
}

core::Error unreadable_body(std::string cause) {
  return core::Error(std::move(cause)).context("could not read response body");
}

std::optional<std::string_view> reason_phrase(std::uint16_t status) {
  namespace http = boost::beast::http;
  // Beast's registered phrases, without the three it adds of its own and with the two it lacks.
  if (status == 103) return "Early Hints";
  if (status == 418) return "I'm a teapot";
  const auto known = http::int_to_status(status);
  if (known == http::status::unknown || status == 444 || status == 499 || status == 599) return std::nullopt;
  const auto phrase = http::obsolete_reason(known);
  return std::string_view(phrase.data(), phrase.size());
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
