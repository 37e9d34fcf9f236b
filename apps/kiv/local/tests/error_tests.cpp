// Error values, error replies and the refusals made before a handler runs.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "http/inputs.hpp"
#include "http/request.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-api/status.hpp"
#include "local/base/error.hpp"
#include "testing/http_request.hpp"

namespace kiv::local {
namespace {

// A plain error without a kind answers 500; one made from an ErrorKind takes that kind's status.
// The replies are compared whole, so a changed wording fails here just as a changed status does.
TEST(LocalApiError, ChainsAreJoinedOutermostFirstWithTheStatusOfTheirKind) {
  core::Error one("could not open local database /h/kiv.sqlite");
  EXPECT_EQ(LocalApiError::from_error(core::Error("disk I/O error").context(one.message())),
            (LocalApiError{"could not open local database /h/kiv.sqlite: disk I/O error", 500}));
  // Each context() call wraps what is already there, so the one added last is read first.
  auto three = core::Error("inner").context("middle").context("outer");
  EXPECT_EQ(LocalApiError::from_error(three).message, "outer: middle: inner");
  EXPECT_EQ(LocalApiError::bad_request("memory key cannot be empty"),
            (LocalApiError{"memory key cannot be empty", 400}));

  using core::ErrorKind;
  // Not found and conflict show their text bare, while the other kinds put a prefix before it.
  // Storage and internal share status 500, so only the prefix tells them apart.
  const std::pair<ErrorKind, LocalApiError> kinds[] = {
      {ErrorKind::invalid_input("x"), {"invalid input: x", 400}},
      {ErrorKind::not_found("unknown file"), {"unknown file", 404}},
      {ErrorKind::unauthorized("x"), {"unauthorized: x", 401}},
      {ErrorKind::forbidden("x"), {"forbidden: x", 403}},
      {ErrorKind::conflict("global stop is active"), {"global stop is active", 409}},
      {ErrorKind::payload_too_large("x"), {"payload too large: x", 413}},
      {ErrorKind::rate_limited("x"), {"rate limited: x", 429}},
      {ErrorKind::unavailable("x"), {"unavailable: x", 503}},
      {ErrorKind::storage("x"), {"storage error: x", 500}},
      {ErrorKind::internal("x"), {"internal error: x", 500}},
  };
  for (const auto& [kind, answer] : kinds) {
    EXPECT_EQ(LocalApiError::from_error(kind), answer) << kind.display();
    // Context keeps the kind's status and goes in front.
    auto outer = LocalApiError::from_error(core::Error(kind).context("outer"));
    // For the conflict row this expects "outer: global stop is active", still with 409.
    EXPECT_EQ(outer, (LocalApiError{"outer: " + answer.message, answer.status})) << kind.display();
  }
}

TEST(LocalApiError, ReplyIsOneEscapedMemberThatReadsBack) {
  LocalApiError e{"a \"quoted\"\nline", 409};
  auto res = e.into_response();
  EXPECT_EQ(res.status, 409u);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  // In this raw string \n is a backslash and the letter n: the line break of the message must
  // leave in escaped form. Comparing the whole body also rules out extra members and spaces.
  EXPECT_EQ(res.body, R"({"error":"a \"quoted\"\nline"})");
  auto back = json::from_text<api::LocalErrorBody>(res.body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->error, e.message);

  // The absent error is written as null, not left out of the reply.
  auto ok = respond(Reply<api::SyncNowResponse>(api::SyncNowResponse{1, 2, 3, std::nullopt}));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"pushed":1,"pulled":2,"cursor":3,"error":null})");
}

TEST(Inputs, BodiesAndQueriesAreRefusedInPlainText) {
  struct Case {
    const char* content_type;
    std::string body;
    unsigned status;
    std::string_view starts;
  };
  // The first two bodies are valid, so only the content type can refuse them. The last two pass
  // that check, one with a charset parameter, and part on the body: broken JSON gives 400,
  // well-formed JSON with a number for text gives 422.
  const Case cases[] = {
      {nullptr, R"({"text":"x"})", 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", R"({"text":"x"})", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", "{", 400, "Failed to parse the request body as JSON: "},
      {"application/json; charset=utf-8", R"({"text":5})", 422,
       "Failed to deserialize the JSON body into the target type: "},
  };
  for (const auto& c : cases) {
    auto req = kiv::testing::make_request("POST", "/v1/messages");
    // A null content type leaves the header out altogether, which is a different request from one
    // with an empty value.
    if (c.content_type) req.headers.add("Content-Type", c.content_type);
    req.body = c.body;
    auto read = test::run(http::read_json_record<api::SendMessageRequest>(req));
    ASSERT_FALSE(read) << c.body.substr(0, 20);
    EXPECT_EQ(read.error().status, c.status);
    EXPECT_EQ(read.error().headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
    // Only the start is compared, as the parser's own detail may follow it.
    EXPECT_TRUE(read.error().body.starts_with(c.starts)) << read.error().body;
  }
  auto req = kiv::testing::make_request("POST", "/v1/messages");
  req.headers.add("Content-Type", "application/json");
  // The unknown member "extra" is passed over and does not refuse the body.
  req.body = R"({"text":"hello","extra":true})";
  auto good = test::run(http::read_json_record<api::SendMessageRequest>(req));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->text, "hello");

  // A value of the wrong type in a query answers 400, where the same mistake in a body answers
  // 422.
  auto bad_query =
      http::read_query_record<api::ListQuery>(kiv::testing::make_request("GET", "/v1/history?limit=abc"));
  ASSERT_FALSE(bad_query);
  EXPECT_EQ(bad_query.error().status, 400u);
  EXPECT_TRUE(bad_query.error().body.starts_with("Failed to deserialize query string: "))
      << bad_query.error().body;
  // The same path and parameter with a number is read, so the refusal above comes from the value
  // "abc" alone.
  EXPECT_EQ(http::read_query_record<api::ListQuery>(kiv::testing::make_request("GET", "/v1/history?limit=7"))
                .value()
                .limit,
            7u);
}

}  // namespace
}  // namespace kiv::local
