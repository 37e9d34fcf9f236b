/*
 * Turns a "host:port" text into numeric addresses and starts a server on the first of them that
 * can be bound. Address literals are parsed directly; other hosts go through the system resolver,
 * which may give several candidates. Failures come back as message text, with a bind error cut
 * down to its reason.
 */
#include "http/listen.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <optional>

namespace kiv::http {

namespace {

namespace ip = boost::asio::ip;

// Digits only: no sign, no blanks.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check refuses trailing text such as "80x", and ec refuses values over 65535. Port 0
  // passes.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// An address literal: "1.2.3.4", or an IPv6 address in brackets.
std::optional<std::string> address_literal(const std::string& host) {
  boost::system::error_code ec;
  // Only the bracketed form is read as IPv6 here; other text that is not IPv4 gives nothing and is
  // left to the resolver.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    if (!ec) return v6.to_string();
  }
  auto v4 = ip::make_address_v4(host, ec);
  if (!ec) return v4.to_string();
  return std::nullopt;
}

// The reason of a bind failure, without the "could not bind {where}: " that names the address.
std::string bind_reason(std::string message) {
  for (std::string_view prefix : {"could not bind ", "could not listen on "}) {
    if (!message.starts_with(prefix)) continue;
    if (auto sep = message.find(": ", prefix.size()); sep != std::string::npos) message.erase(0, sep + 2);
    break;
  }
  return message;
}

}  // namespace

std::expected<std::vector<ListenAddress>, std::string> resolve_listen_address(std::string_view text) {
  // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:80"
  // splits at 5 into "[::1]" and "80".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("invalid socket address");
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::unexpected("invalid port value");
  if (auto literal = address_literal(host)) return std::vector<ListenAddress>{{std::move(*literal), *port}};

  addrinfo hints{};  // any address family
  // Without a socket type, the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return std::unexpected(std::string("failed to lookup address information: ") + ::gai_strerror(rc));
  }
  std::vector<ListenAddress> out;
  for (auto* a = found; a != nullptr; a = a->ai_next) {
    char numeric[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    // Repeated addresses are dropped and the resolver's order is kept, which is the order
    // listen_on tries them in.
    if (std::none_of(out.begin(), out.end(), [&](const ListenAddress& b) { return b.ip == numeric; })) {
      out.push_back({numeric, *port});
    }
  }
  ::freeaddrinfo(found);
  if (out.empty()) return std::unexpected("could not resolve to any address");
  return out;
}

bool is_loopback(const ListenAddress& address) {
  boost::system::error_code ec;
  auto a = ip::make_address(address.ip, ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, a.to_v6()).is_loopback();
  return a.is_loopback();
}

std::expected<Listening, std::string> listen_on(std::string_view text, const Router& router,
                                                ServerOptions options) {
  auto addresses = resolve_listen_address(text);
  if (!addresses) return std::unexpected(std::move(addresses.error()));
  std::string last_error;
  // A successful resolve has at least one address, so last_error is set whenever the loop runs
  // out. Only the last address's reason is reported.
  for (auto& address : *addresses) {
    options.address = address.ip;
    options.port = address.port;
    auto server = Server::bind(router, options);
    if (server) return Listening{std::move(*server), std::move(address)};
    last_error = bind_reason(std::move(server.error()));
  }
  return std::unexpected(std::move(last_error));
}

}  // namespace kiv::http
