/*
 * Checks the path from an address text to a bound server. Resolving splits host from port and
 * gives a list of addresses or an error text, the loopback check judges one resolved address, and
 * listen_on does the resolving and the binding in one call. Faults come back as values, and the
 * tests compare their wording.
 */
#include <gtest/gtest.h>

#include "http/listen.hpp"

namespace kiv::http {
namespace {

TEST(ListenAddress, LiteralsAndNames) {
  auto v4 = resolve_listen_address("127.0.0.1:8080");
  ASSERT_TRUE(v4);
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ((*v4)[0].ip, "127.0.0.1");
  EXPECT_EQ((*v4)[0].port, 8080);

  auto v6 = resolve_listen_address("[::1]:0");
  ASSERT_TRUE(v6);
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ((*v6)[0].ip, "::1");
  EXPECT_EQ((*v6)[0].port, 0);

  auto name = resolve_listen_address("localhost:17000");
  ASSERT_TRUE(name) << name.error();
  ASSERT_FALSE(name->empty());
  for (const auto& a : *name) EXPECT_EQ(a.port, 17000);
}

TEST(ListenAddress, Refusals) {
  // Without a colon there is no port to judge, so the whole address is invalid. With one, the port
  // must be plain digits up to 65535: a sign is refused even in "+80".
  const std::pair<const char*, const char*> cases[] = {
      {"localhost", "invalid socket address"},   {"", "invalid socket address"},
      {"127.0.0.1:", "invalid port value"},      {"127.0.0.1:http", "invalid port value"},
      {"127.0.0.1:65536", "invalid port value"}, {"127.0.0.1:+80", "invalid port value"},
      {"127.0.0.1:-80", "invalid port value"},   {"[::1]:x", "invalid port value"},
  };
  for (const auto& [text, error] : cases) {
    auto r = resolve_listen_address(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // The top-level name "invalid" is reserved and never resolves. Brackets are for IPv6, so a
  // bracketed IPv4 literal ends in a failed lookup too. The system words the rest of the message,
  // hence the prefix check.
  for (const char* text : {"no-such-host.invalid:80", "[127.0.0.1]:80"}) {
    auto unknown = resolve_listen_address(text);
    ASSERT_FALSE(unknown) << text;
    EXPECT_TRUE(unknown.error().starts_with("failed to lookup address information: ")) << unknown.error();
  }
}

TEST(ListenAddress, Loopback) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},  {"10.0.0.1", false},  {"::", false}, {"::ffff:10.0.0.1", false},
      {"nonsense", false},
  };
  for (const auto& [ip, loopback] : cases) EXPECT_EQ(is_loopback(ListenAddress{ip, 80}), loopback) << ip;
}

TEST(ListenOn, BindsTheAddressOrGivesTheReason) {
  Router router;
  auto first = listen_on("127.0.0.1:0", router, ServerOptions{});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->address.ip, "127.0.0.1");
  EXPECT_NE(first->server.port(), 0);

  // The first result still owns its server, so the port that the system picked for 0 is taken.
  auto busy = listen_on("127.0.0.1:" + std::to_string(first->server.port()), router, ServerOptions{});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Address already in use");

  auto bad = listen_on("127.0.0.1", router, ServerOptions{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid socket address");
}

}  // namespace
}  // namespace kiv::http
