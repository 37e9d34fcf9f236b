// Where the device's clients find the local service and its token.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "kiv-home/service_token.hpp"
#include "kiv-local-client/client.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::local_client {
namespace {

TEST(LocalService, UrlLosesEveryTrailingSlash) {
  struct Case {
    std::optional<std::string> env;
    std::string url;
  };
  const Case cases[] = {
      {std::nullopt, "http://127.0.0.1:17380"},
      {"http://127.0.0.1:9///", "http://127.0.0.1:9"},
      {"http://h/base/", "http://h/base"},
      {"///", ""},
      {"", ""},
      {" http://h/ ", " http://h/ "},
  };
  for (const auto& c : cases) EXPECT_EQ(base_url(c.env), c.url) << c.env.value_or("(unset)");

  ::setenv("KIV_LOCAL_URL", "http://h\xff/", 1);
  EXPECT_EQ(base_url(), "http://127.0.0.1:17380");
  ::setenv("KIV_LOCAL_URL", "http://h:9/", 1);
  EXPECT_EQ(base_url(), "http://h:9");
  ::unsetenv("KIV_LOCAL_URL");
}

TEST(LocalService, TokenFromTheEnvironmentOrTheHomesFile) {
  testing::TempDir home;
  ::setenv("KIV_HOME", (home.path() / "sub").c_str(), 1);
  for (std::string token : {"", "  spaced  "}) {
    ::setenv("KIV_LOCAL_TOKEN", token.c_str(), 1);
    EXPECT_EQ(service_token(), token);
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "sub"));

  ::unsetenv("KIV_LOCAL_TOKEN");
  auto made = service_token();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 65u);
  EXPECT_EQ(home::service_token(home.path() / "sub"), *made);
  EXPECT_EQ(service_token(), *made);
  ::unsetenv("KIV_HOME");
}

}  // namespace
}  // namespace kiv::local_client
