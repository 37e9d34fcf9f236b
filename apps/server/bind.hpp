#pragma once
// The listen address of KIV_BIND: "host:port", the host a name or an address literal (IPv6 in
// brackets), resolved to the addresses to try in order.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::server {

struct BindAddress {
  std::string address;  // numeric
  std::uint16_t port = 0;
};

// Failures: "invalid socket address" (no port), "invalid port value", "failed to lookup address
// information: {reason}". An empty list means the name resolved to nothing.
std::expected<std::vector<BindAddress>, std::string> resolve_bind(std::string_view text);

}  // namespace kiv::server
