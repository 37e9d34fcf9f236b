// Request bodies and query strings read into records as the routes read them, and the plain-text
// refusals.

#include <gtest/gtest.h>

#include "http/refusal.hpp"
#include "testing/http_request.hpp"

namespace kiv::http::test {
namespace {

using namespace json;

enum class Mode { On, Off };
// These are the exact spellings a body must use: "On" is an unknown variant. A variant may also be
// written as an object with one null member, as in {"off":null}.
constexpr auto describe(tag<Mode>) {
  return enumeration<Mode>({{Mode::On, "on"}, {Mode::Off, "off"}});
}

struct Item {
  // Unsigned, so -1 in a body is refused as an invalid value instead of wrapping around.
  std::uint32_t n = 0;
};
constexpr auto describe(tag<Item>) {
  return record<Item>("Item", required("n", &Item::n));
}

struct Body {
  std::string text;
  Mode mode = Mode::On;
  std::vector<Item> items;
  std::optional<std::string> note;
};
constexpr auto describe(tag<Body>) {
  // The order of the entries matters, because a body may also be an array read by position:
  // ["a","off"] sets text and mode. The two defaulted members can be left off the end, but ["a"]
  // stops before the required mode and fails with "invalid length 1".
  return record<Body>("Body", required("text", &Body::text), required("mode", &Body::mode),
                      defaulted("items", &Body::items), defaulted("note", &Body::note));
}

// Both members stay empty when the query leaves them out, so an absent limit can be told from a
// limit of 0.
struct Page {
  std::optional<std::int64_t> since;
  std::optional<std::uint32_t> limit;
};
constexpr auto describe(tag<Page>) {
  return record<Page>("Page", defaulted("since", &Page::since), defaulted("limit", &Page::limit));
}

TEST(ContentType, JsonAndJsonSuffixWithParameters) {
  struct Case {
    std::string_view value;
    bool json;
  };
  // The type must be application, and the subtype json or a name followed by +json, so
  // application/+json fails. Letter case and blanks around the value do not count, but a blank
  // inside the type does. Parameters do not affect the choice yet must be well formed: a name
  // without a value, an empty name or an unclosed quote makes the whole value fail.
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"APPLICATION/JSON", true},
      {"  application/json  ", true},
      {"application/json ; charset=utf-8", true},
      {"application/vnd.api+json", true},
      {"application/problem+json; charset=utf-8", true},
      {"application/json+xml", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"text/json", false},
      {"text/plain", false},
      {"application/x-www-form-urlencoded", false},
      {"application", false},
      {"", false},
      {"application/json; charset", false},
      {"application/json; =utf-8", false},
      {"application/ json", false},
      {"application/json; charset=\"utf-8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.value), c.json) << c.value;
}

// Joins status and text into one string so that a table row compares both at once. A body that
// reads gives "ok" whatever its values are.
std::string answer(std::optional<std::string_view> content_type, std::string_view body) {
  auto r = kiv::testing::read_request_body<Body>(content_type, body);
  if (r) return "ok";
  return std::to_string(r.error().status) + " " + r.error().body;
}

TEST(ReadBody, RefusalsByStatus) {
  const auto json = std::optional<std::string_view>("application/json");
  struct Case {
    std::optional<std::string_view> content_type;
    std::string body;
    std::string expected;
  };
  // Columns count from 1 and show where reading stopped. In {"text":"a"} the missing mode is
  // noticed at the closing brace, column 12; a repeated text is refused at the end of its second
  // key, column 18. A number given for mode is a syntax fault with 400, while a number given for
  // text is a data fault with 422. Unknown members are skipped but must still parse, hence the 400
  // for [1,].
  const Case cases[] = {
      {json, R"({"text":"a","mode":"on"})", "ok"},
      {json, R"(["a","off"])", "ok"},
      {json, R"({"text":"a","mode":{"off":null},"extra":{"deep":[1,{"x":null}]}})", "ok"},
      // Content type before anything else, even for a valid body.
      {std::nullopt, R"({"text":"a","mode":"on"})",
       "415 Expected request with `Content-Type: application/json`"},
      {"text/plain", "not even json", "415 Expected request with `Content-Type: application/json`"},
      // Syntax faults.
      {json, "",
       "400 Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {json, R"({"text":"a","mode":"on"} {})",
       "400 Failed to parse the request body as JSON: trailing characters at line 1 column 26"},
      {json, R"(["a","on",[],null,5])",
       "400 Failed to parse the request body as JSON: trailing characters at line 1 column 19"},
      {json, R"({"text":"a","mode":5})",
       "400 Failed to parse the request body as JSON: mode: expected value at line 1 column 20"},
      {json, R"({"text":"a","mode":"on","extra":[1,]})",
       "400 Failed to parse the request body as JSON: extra: expected value at line 1 column 36"},
      // Data faults: with the member path where the fault lies inside a member.
      {json, R"({"text":"a"})",
       "422 Failed to deserialize the JSON body into the target type: missing field `mode` at line 1 column "
       "12"},
      {json, R"({"text":"a","text":"b","mode":"on"})",
       "422 Failed to deserialize the JSON body into the target type: duplicate field `text` at line 1 "
       "column 18"},
      {json, R"({"text":5,"mode":"on"})",
       "422 Failed to deserialize the JSON body into the target type: text: invalid type: integer `5`, "
       "expected a "
       "string at line 1 column 9"},
      {json, R"({"text":"a","mode":"On"})",
       "422 Failed to deserialize the JSON body into the target type: mode: unknown variant `On`, expected "
       "`on` or "
       "`off` at line 1 column 23"},
      {json, R"({"text":"a","mode":"on","items":[{"n":1},{"n":-1}]})",
       "422 Failed to deserialize the JSON body into the target type: items[1].n: invalid value: integer "
       "`-1`, "
       "expected u32 at line 1 column 48"},
      {json, R"({"text":"a","mode":"on","items":[{"n":1},{}]})",
       "422 Failed to deserialize the JSON body into the target type: items[1]: missing field `n` at line 1 "
       "column 43"},
      {json, R"(["a"])",
       "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct Body "
       "with 4 "
       "elements at line 1 column 5"},
      {json, "true",
       "422 Failed to deserialize the JSON body into the target type: invalid type: boolean `true`, expected "
       "struct "
       "Body at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.content_type, c.body), c.expected) << c.body;
}

// The body's length is judged by the connection under the server's limit (body_tests.cpp); a request
// built by hand takes its body as it stands.
TEST(ReadBody, ContentTypeBeforeTheBody) {
  // Valid JSON, so the 415 below can come only from the missing content type, and the "ok" shows
  // that reading itself sets no limit at 3 MiB.
  std::string big = R"({"text":")" + std::string(3 * 1024 * 1024, 'x') + R"(","mode":"on"})";
  EXPECT_EQ(answer(std::nullopt, big), "415 Expected request with `Content-Type: application/json`");
  EXPECT_EQ(answer("application/json", big), "ok");
  EXPECT_EQ(body_too_large(), (Refusal{413, "Failed to buffer the request body: length limit exceeded"}));
  EXPECT_EQ(body_unreadable("connection reset"),
            (Refusal{400, "Failed to buffer the request body: connection reset"}));
}

TEST(ReadQuery, RefusalsNameTheMember) {
  auto q = [](std::string_view query) {
    auto r = read_query<Page>(query);
    if (!r) return std::to_string(r.error().status) + " " + r.error().text;
    // The dash marks an absent member and keeps it apart from a parsed number.
    return "since=" + (r->since ? std::to_string(*r->since) : "-") +
           " limit=" + (r->limit ? std::to_string(*r->limit) : "-");
  };
  EXPECT_EQ(q(""), "since=- limit=-");
  // %2B decodes to a plus sign, which is accepted before the digits, so since becomes 5. The
  // record has no cursor, and the unknown name is ignored.
  EXPECT_EQ(q("since=%2B5&limit=7&cursor=9"), "since=5 limit=7");
  EXPECT_EQ(q("since=-7"), "since=-7 limit=-");
  // For an unsigned member the minus sign is itself the bad digit, so this is not reported as a
  // range error.
  EXPECT_EQ(q("limit=-1"), "400 Failed to deserialize query string: limit: invalid digit found in string");
  // A name with nothing after the equals sign counts as given, so it is parsed and fails instead
  // of leaving limit empty.
  EXPECT_EQ(q("limit="),
            "400 Failed to deserialize query string: limit: cannot parse integer from empty string");
  // One more than 4294967295, the largest 32-bit unsigned value.
  EXPECT_EQ(q("limit=4294967296"),
            "400 Failed to deserialize query string: limit: number too large to fit in target type");
  // One less than the smallest 64-bit signed value.
  EXPECT_EQ(q("since=-9223372036854775809"),
            "400 Failed to deserialize query string: since: number too small to fit in target type");
  // The fault lies in the repetition and not in a value, so the message has no "since: " prefix.
  EXPECT_EQ(q("since=1&since=2"), "400 Failed to deserialize query string: duplicate field `since`");
}

}  // namespace
}  // namespace kiv::http::test
