/*
 * Checks how a bind text becomes socket addresses, and the exact error for each text that cannot.
 */
#include <gtest/gtest.h>

#include "server/bind.hpp"

using namespace kiv;

TEST(BindText, LiteralsAndNames) {
  auto v4 = server::resolve_bind("127.0.0.1:8080");
  ASSERT_TRUE(v4);
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ((*v4)[0].address, "127.0.0.1");
  EXPECT_EQ((*v4)[0].port, 8080);

  auto v6 = server::resolve_bind("[::1]:0");
  ASSERT_TRUE(v6);
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ((*v6)[0].address, "::1");
  EXPECT_EQ((*v6)[0].port, 0);

  auto name = server::resolve_bind("localhost:17000");
  ASSERT_TRUE(name) << name.error();
  ASSERT_FALSE(name->empty());
  // A name may resolve to several addresses, IPv4 or IPv6 by host, so only the port is compared.
  for (const auto& a : *name) EXPECT_EQ(a.port, 17000);
}

TEST(BindText, Refusals) {
  // Without a colon the whole text is refused; with one, the port is blamed. 65535 is the highest
  // port, and a sign is no digit.
  const std::pair<const char*, const char*> cases[] = {
      {"localhost", "invalid socket address"},
      {"", "invalid socket address"},
      {"127.0.0.1:", "invalid port value"},
      {"127.0.0.1:http", "invalid port value"},
      {"127.0.0.1:65536", "invalid port value"},
      {"127.0.0.1:+80", "invalid port value"},
      {"[::1]:x", "invalid port value"},
  };
  for (const auto& [text, error] : cases) {
    auto r = server::resolve_bind(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // The .invalid domain is reserved and does not resolve. The reason after the prefix varies by
  // system.
  auto unknown = server::resolve_bind("no-such-host.invalid:80");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("failed to lookup address information: ")) << unknown.error();
}
