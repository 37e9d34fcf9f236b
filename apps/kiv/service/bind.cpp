/*
 * Turns the text of a bind setting into numeric addresses with a port, and tells whether such an
 * address is loopback. A numeric host is returned directly; other hosts go to the system resolver,
 * which may give several addresses.
 */
#include "service/bind.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace kiv::service {

core::Result<std::vector<BindAddress>> resolve_bind(std::string_view text) {
  // The last colon, because IPv6 hosts contain colons: "[::1]:0" splits into "[::1]" and "0".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return core::fail(core::Error("invalid socket address"));
  std::string host(text.substr(0, colon));
  auto port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // "80x" stops before the end and 65536 does not fit 16 bits; both are refused.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
    return core::fail(core::Error("invalid port value"));
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  boost::system::error_code parse_error;
  auto numeric = boost::asio::ip::make_address(host, parse_error);
  if (!parse_error) return std::vector<BindAddress>{{numeric.to_string(), port}};

  addrinfo hints{};  // any address family
  // Without a socket type, the resolver may list an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return core::fail(core::Error(std::string("failed to lookup address information: ") + ::gai_strerror(rc)));
  }
  std::vector<BindAddress> out;
  for (auto* a = found; a != nullptr; a = a->ai_next) {
    char ip[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, ip, sizeof ip, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    BindAddress address{ip, port};
    // Drops repeats but keeps the resolver's order.
    if (std::none_of(out.begin(), out.end(), [&](const BindAddress& b) { return b.ip == address.ip; })) {
      out.push_back(std::move(address));
    }
  }
  ::freeaddrinfo(found);
  if (out.empty()) return core::fail(core::Error("could not resolve to any address"));
  return out;
}

bool is_loopback(const BindAddress& address) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(address.ip, ec);
  if (ec) return false;
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()).is_loopback();
  }
  return ip.is_loopback();
}

}  // namespace kiv::service
