// Where the device's clients find the local service and its token, and the rule that reads its
// replies in either program's order.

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
  // A set variable wins even when empty or padded: the token comes back byte for byte, with no
  // trimming and no fall back to the file.
  for (std::string token : {"", "  spaced  "}) {
    ::setenv("KIV_LOCAL_TOKEN", token.c_str(), 1);
    EXPECT_EQ(service_token(), token);
  }
  // The lookups above must not have touched the home; creating "sub" is left to the first call
  // that needs the file.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "sub"));

  ::unsetenv("KIV_LOCAL_TOKEN");
  auto made = service_token();
  // An assertion that stops the test, since the lines below dereference the result.
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 65u);
  EXPECT_EQ(home::service_token(home.path() / "sub"), *made);
  // A second call must read back the stored token rather than make a new one.
  EXPECT_EQ(service_token(), *made);
  ::unsetenv("KIV_HOME");
}

// The command line judges the status first and decodes the bytes; the dashboard reads the body as
// text before anything else and names it in a decoding failure.
TEST(ReplyRule, EachProgramsTextsAndOrder) {
  // The empty second text selects the order that judges the status first; a text there makes an
  // unreadable body fail before the status counts. The "{}" in the other set's last text is
  // replaced by the body.
  const ReplyTexts status_first{"away", std::nullopt, "invalid response from local service"};
  const ReplyTexts text_first{"away", "could not read local response", "unexpected local response: {}"};
  auto unreadable = [](unsigned status) {
    return Reply{status, std::unexpected(http::ClientError{http::ClientErrorKind::body, "connection reset"})};
  };
  auto outcome = [](const Reply& reply, const ReplyTexts& texts) {
    auto read = read_reply<std::vector<std::string>>(reply, texts);
    return read ? "ok " + read->at(0) : read.error().joined();
  };
  struct Case {
    std::string what;
    Reply reply;
    std::string status_first;
    std::string text_first;
  };
  // Columns count bytes from 1: in ["a"] x the stray x is the seventh byte. In the last row the
  // bad byte is the fourth and the error names column 5, the closing quote, while the text-first
  // order has already replaced that byte with U+FFFD and so parses the list.
  const Case cases[] = {
      {"success", Reply{200, R"( ["a"] )"}, "ok a", "ok a"},
      {"refused", Reply{404, R"({"error":"x"})"}, R"(local service returned 404 Not Found: {"error":"x"})",
       R"(local service returned 404 Not Found: {"error":"x"})"},
      {"refused, not UTF-8", Reply{400, "bad \xff"},
       "local service returned 400 Bad Request: bad \xEF\xBF\xBD",
       "local service returned 400 Bad Request: bad \xEF\xBF\xBD"},
      {"refused, unreadable", unreadable(500), "local service returned 500 Internal Server Error: ",
       "could not read local response: connection reset"},
      {"success, unreadable", unreadable(200), "invalid response from local service: connection reset",
       "could not read local response: connection reset"},
      {"trailing text", Reply{200, R"(["a"] x)"},
       "invalid response from local service: trailing characters at line 1 column 7",
       R"(unexpected local response: ["a"] x: trailing characters at line 1 column 7)"},
      {"success, not UTF-8", Reply{200, "[\"a\xff\"]"},
       "invalid response from local service: invalid unicode code point at line 1 column 5",
       "ok a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.reply, status_first), c.status_first) << c.what;
    EXPECT_EQ(outcome(c.reply, text_first), c.text_first) << c.what;
  }
}

}  // namespace
}  // namespace kiv::local_client
