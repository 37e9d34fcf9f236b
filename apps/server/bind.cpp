/*
 * Splits the bind text into host and port, takes an address literal as it stands and hands any
 * other host to the system resolver, keeping the order of its answers. A bad port is reported
 * before the resolver is asked, so it costs no lookup.
 */
#include "server/bind.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <optional>

namespace kiv::server {

namespace {

// The whole text must be digits that fit 16 bits: "80x" stops short of the end and "65536"
// overflows, so both give none, while "0" is accepted.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

bool is_ipv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& host) {
  in6_addr a{};
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

}  // namespace

std::expected<std::vector<BindAddress>, std::string> resolve_bind(std::string_view text) {
  // The last colon is the separator, so those inside "[::1]:80" stay with the host.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("invalid socket address");
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));

  // Address literals: "1.2.3.4:80" and "[::1]:80".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    if (is_ipv6(inner)) {
      if (!port) return std::unexpected("invalid port value");
      return std::vector<BindAddress>{{inner, *port}};
    }
  }
  if (is_ipv4(host)) {
    if (!port) return std::unexpected("invalid port value");
    return std::vector<BindAddress>{{host, *port}};
  }
  if (!port) return std::unexpected("invalid port value");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return std::unexpected(std::string("failed to lookup address information: ") + gai_strerror(rc));
  }
  std::vector<BindAddress> out;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    // The resolver was given no service, so the port comes from the text. The address is copied,
    // which lets the list be freed below.
    out.push_back({buf, *port});
  }
  freeaddrinfo(found);
  return out;
}

}  // namespace kiv::server
