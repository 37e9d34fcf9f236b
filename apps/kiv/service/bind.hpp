#pragma once
// Turning the --bind text into the addresses to try, in the resolver's order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error.hpp"

namespace kiv::service {

struct BindAddress {
  std::string ip;  // numeric IPv4 or IPv6, without brackets
  std::uint16_t port = 0;
};

// "127.0.0.1:17380", "[::1]:0", "localhost:17380": an IP address with port is taken as it is, a host
// name with port is resolved. Failures: "invalid socket address", "invalid port value", the
// resolver's reason, "could not resolve to any address".
core::Result<std::vector<BindAddress>> resolve_bind(std::string_view text);

// True for 127.0.0.0/8 and ::1 (also written as an IPv4-mapped address).
bool is_loopback(const BindAddress& address);

}  // namespace kiv::service
