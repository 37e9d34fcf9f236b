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
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

std::string status_line(std::uint16_t status) {
  return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

core::Error centre_error(std::uint16_t status, std::string_view body) {
  if (auto parsed = json::from_text<sync::ApiErrorBody>(body)) {
    return core::Error::format("{} ({})", parsed->error.message, parsed->error.code);
  }
  return core::Error::format("HTTP {}: {}", status_line(status), body);
}

core::Error unexpected_body(std::string_view body, const json::ReadError& error) {
  return core::Error(error.text()).context(fmt::format("unexpected response body: {}", body));
}

core::Error unexpected_secret_body(const json::ReadError& error) {
  // Quoted strings in the reader's message ("invalid type: string \"...\"") are cut out.
  const std::string text = error.text();
  std::string safe;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      safe.push_back(text[i]);
      continue;
    }
    safe += "\"…\"";
    for (++i; i < text.size() && text[i] != '"'; ++i) {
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
