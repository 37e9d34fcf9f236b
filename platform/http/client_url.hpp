#pragma once
// Absolute URLs as the HTTP and WebSocket clients use them, and URLs made safe to show.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiv::http {

// Where a request goes: the parts of an absolute URL that the clients need.
struct UrlTarget {
  std::string scheme;            // lower case: "http", "https", "ws" or "wss"
  std::string host;              // lower case; an IPv6 address without its brackets
  std::uint16_t port = 0;        // the URL's port, else the scheme's default
  std::string target;            // the request target: path ("/" when empty) and query, still encoded
  bool secure = false;           // https or wss
  bool host_is_address = false;  // an IPv4 or IPv6 address rather than a name

  // Value of the Host header: the port is left out when it is the scheme's default.
  std::string host_field() const;
  // "example.com:443" or "[::1]:8080", for messages.
  std::string authority() const;
};

// Reads an absolute URL whose scheme is one of `schemes` (compared without regard to case). A
// fragment is dropped; user credentials in the URL are refused. Errors begin with "invalid URL: " and
// never quote the URL.
std::expected<UrlTarget, std::string> parse_url(std::string_view url,
                                                std::initializer_list<std::string_view> schemes);

// Same scheme, host and port.
bool same_origin(const UrlTarget& a, const UrlTarget& b);

// The URL a redirect's Location leads to from `base`: an absolute URL or a reference relative to
// `base`, without fragment.
std::expected<std::string, std::string> resolve_location(std::string_view base, std::string_view location);

// `url` fit for a message or a log line: the value of every query member named "token" becomes "***"
// user credentials before "@" become "***" and a fragment is left out.
std::string redact_url(std::string_view url);

// `url` without its query and fragment: "wss://host/v1/ws?token=x" gives "wss://host/v1/ws".
std::string_view url_without_query(std::string_view url);

}  // namespace kiv::http
