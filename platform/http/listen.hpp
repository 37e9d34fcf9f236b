#pragma once
// Listening on an address given as text ("host:port"): the host an IP address (IPv6 in brackets) or a
// name to resolve, each resolved address tried in the resolver's order until one can be bound.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"
#include "http/server.hpp"

namespace kiv::http {

struct ListenAddress {
  std::string ip;  // numeric IPv4 or IPv6, without brackets
  std::uint16_t port = 0;
};

// "127.0.0.1:17380", "[::1]:0", "localhost:17380". Failures: "invalid socket address" (no port),
// "invalid port value", "failed to lookup address information: {reason}", "could not resolve to any
// address".
std::expected<std::vector<ListenAddress>, std::string> resolve_listen_address(std::string_view text);

// True for 127.0.0.0/8 and ::1 (also written as an IPv4-mapped address).
bool is_loopback(const ListenAddress& address);

struct Listening {
  Server server;
  ListenAddress address;  // the one bound
};

// Binds the first address of `text` that can be bound, with `options` given that address and port. A
// failure is the resolution's, or the last attempt's reason without the address ("Address already in
// use").
std::expected<Listening, std::string> listen_on(std::string_view text, const Router& router,
                                                ServerOptions options);

}  // namespace kiv::http
