// The reply rule against canned centre replies, and the device list passed on.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kiv-api/centre_reply.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/devices.hpp"

namespace kiv::api::test {
namespace {

// Reduces a reply to one comparable string: "ok" when it reads as a push response, otherwise the
// error with its causes joined by colons. The values read are not looked at here.
std::string outcome(std::uint16_t status, std::string_view body) {
  auto r = read_centre_reply<sync::PushResponse>(status, body);
  return r ? "ok" : r.error().joined();
}

TEST(CentreReply, StatusAndBodyDecideTheResult) {
  // The same two bodies are sent with different statuses below, to show that the status is looked
  // at first and the body second.
  const std::string push = R"({"accepted":2,"duplicates":1,"next_seq":40})";
  const std::string error_body =
      R"({"error":{"code":"not_found","message":"device not found or already revoked"},"x":1})";
  struct Case {
    // The outcome is computed while the table is being built; the label is what identifies a
    // failing row.
    std::string what;
    std::string result;
    std::string expected;
  };
  // A 2xx status means the body must read as the record, so an error body under 201 is reported as
  // a missing member and its own message is not used. With another status the body is tried as an
  // error body, and both code and message are needed: one without a code falls back to the status
  // line and the raw text. A valid record under 302 is still an error. In the array form the outer
  // array holds error, the inner one code and message.
  const Case cases[] = {
      {"200 record", outcome(200, push), "ok"},
      {"204 record", outcome(204, push), "ok"},
      {"2xx missing member", outcome(200, R"({"accepted":2})"),
       R"(unexpected response body: {"accepted":2}: missing field `duplicates` at line 1 column 14)"},
      {"2xx wrong kind", outcome(200, R"({"accepted":-2,"duplicates":0,"next_seq":0})"),
       R"(unexpected response body: {"accepted":-2,"duplicates":0,"next_seq":0}: invalid value: integer `-2`, expected u32 at line 1 column 14)"},
      {"2xx holding an error body", outcome(201, error_body),
       "unexpected response body: " + error_body + ": missing field `accepted` at line 1 column 84"},
      {"2xx not JSON", outcome(200, "<html>"),
       "unexpected response body: <html>: expected value at line 1 column 1"},
      {"2xx empty", outcome(200, ""),
       "unexpected response body: : EOF while parsing a value at line 1 column 0"},
      {"4xx error body", outcome(404, error_body), "device not found or already revoked (not_found)"},
      {"4xx error body as arrays", outcome(409, R"([["conflict","busy"]])"), "busy (conflict)"},
      {"4xx bare string", outcome(401, R"("nope")"), R"(HTTP 401 Unauthorized: "nope")"},
      {"4xx object without error", outcome(429, R"({"message":"slow"})"),
       R"(HTTP 429 Too Many Requests: {"message":"slow"})"},
      {"4xx detail without code", outcome(403, R"({"error":{"message":"no"}})"),
       R"(HTTP 403 Forbidden: {"error":{"message":"no"}})"},
      {"5xx html", outcome(502, "<html>down</html>"), "HTTP 502 Bad Gateway: <html>down</html>"},
      {"5xx empty", outcome(500, ""), "HTTP 500 Internal Server Error: "},
      {"5xx error body", outcome(503, R"({"error":{"code":"unavailable","message":"busy"}})"),
       "busy (unavailable)"},
      {"3xx", outcome(302, push), "HTTP 302 Found: " + push},
      {"unknown status", outcome(599, "x"), "HTTP 599 <unknown status code>: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

  // The reader's error stays a cause of its own under the context.
  auto r = read_centre_reply<sync::PushResponse>(200, "{}");
  // An empty object is valid JSON, so the failure comes from the record and not from the parser.
  ASSERT_FALSE(r);
  // Callers can take the context and the cause apart by index; joined() puts ": " between them.
  ASSERT_EQ(r.error().chain().size(), 2u);
  EXPECT_EQ(r.error().chain()[0], "unexpected response body: {}");

  // Failures without a usable reply get the same two-part form, with the transport's own text as
  // the cause.
  EXPECT_EQ(server_unreachable("connection refused").joined(), "server unreachable: connection refused");
  EXPECT_EQ(unreadable_body("reset").joined(), "could not read response body: reset");
  EXPECT_EQ(status_line(418), "418 I'm a teapot");
}

// Where the reply's content is not needed, any one JSON value will do; the errors are the same.
TEST(CentreReply, AnyValueForm) {
  // Writes the value out again after "ok", so the cases also show what was read. Object members
  // come out in name order, whatever their order in the reply.
  auto value = [](std::uint16_t status, std::string_view body) {
    auto r = read_centre_value(status, body);
    return r ? "ok " + json::to_text(*r) : r.error().joined();
  };
  EXPECT_EQ(value(200, R"( {"status":"ok","database":"ok"} )"), R"(ok {"database":"ok","status":"ok"})");
  EXPECT_EQ(value(200, "[1,2]"), "ok [1,2]");
  // 299 is the last status taken as success and 300, checked at the end, the first that is not,
  // even though its body is valid JSON.
  EXPECT_EQ(value(299, "true"), "ok true");
  EXPECT_EQ(value(200, ""), "unexpected response body: : EOF while parsing a value at line 1 column 0");
  // The whole body must be one value: the second object starts at column 4, after two braces and a
  // space.
  EXPECT_EQ(value(200, "{} {}"), "unexpected response body: {} {}: trailing characters at line 1 column 4");
  EXPECT_EQ(value(409, R"({"error":{"code":"conflict","message":"device revoked"}})"),
            "device revoked (conflict)");
  // Here error is a plain string and not an object with code and message, so the raw body is shown
  // after the status line.
  EXPECT_EQ(value(400, R"({"error":"bad"})"), R"(HTTP 400 Bad Request: {"error":"bad"})");
  EXPECT_EQ(value(503, ""), "HTTP 503 Service Unavailable: ");
  EXPECT_EQ(value(300, "{}"), "HTTP 300 Multiple Choices: {}");
}

TEST(CentreReply, PulledPagesReadWhole) {
  // An event at the edge of what is accepted: seq and hlc_wall_ms may be negative, the payload may
  // be null, and op is given as an object with a null member where a plain string would also name
  // it.
  const std::string id(kIdA);
  const std::string event = R"({"event_id":")" + id + R"(","seq":-1,"device_id":")" + id +
                            R"(","entity_type":"x","entity_id":")" + id +
                            R"(","op":{"create":null},"hlc_wall_ms":-5,"hlc_counter":0,"payload":null,)"
                            R"("created_at":"2026-03-01T08:05:09Z"})";
  // Builds a page of two events, the first untouched and the second with one piece of its text
  // replaced. An empty from changes nothing. Otherwise from must occur in the event, as replace
  // throws when find returns npos.
  auto page = [&](std::string_view from, std::string_view to) {
    std::string e = event;
    if (!from.empty()) e.replace(e.find(from), from.size(), to);
    return R"({"events":[)" + event + "," + e +
           R"(],"next_seq":1,"has_more":false,"server_time":"2026-03-01T08:05:09Z"})";
  };
  struct Case {
    std::string body;
    std::string_view fault;  // the reader's message, empty when the page reads
  };
  // hlc_counter is an unsigned 32-bit number: -1 is below its range and 4294967296, which is 2 to
  // the 32nd, is one above its largest value. The name of an op is matched with its case, and a
  // null list is not taken as an empty one.
  const Case cases[] = {
      {page("", ""), ""},
      {page(R"("hlc_counter":0)", R"("hlc_counter":-1)"), "invalid value: integer `-1`, expected u32"},
      {page(R"("hlc_counter":0)", R"("hlc_counter":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {page(R"({"create":null})", R"("Create")"),
       "unknown variant `Create`, expected one of `create`, `update`, `append`, `delete`, `restore`, "
       "`signal`"},
      {R"({"events":null,"next_seq":1,"has_more":false,"server_time":"2026-03-01T08:05:09Z"})",
       "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_centre_reply<sync::PullResponse>(200, c.body);
    if (c.fault.empty()) {
      ASSERT_TRUE(r) << r.error().joined();
      EXPECT_EQ(r->events.size(), 2u);
      continue;
    }
    // One bad event refuses the whole page; the good event before it is not handed on.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain()[0], "unexpected response body: " + c.body);
    // rfind with position 0 tests for a prefix, so the line and column that follow the message
    // need not be worked out for these long bodies.
    EXPECT_EQ(r.error().chain()[1].rfind(c.fault, 0), 0u) << r.error().chain()[1];
  }
}

TEST(CentreReply, GrantAndControlState) {
  struct Case {
    std::string result;
    std::string_view expected;
  };
  // Takes only the last cause, the reader's own message, and leaves out the context in front of
  // it.
  auto grant = [](std::string_view body) {
    auto r = read_centre_reply<sync::VoiceSessionGrant>(200, body);
    return r ? std::string("ok") : r.error().chain().back();
  };
  // Tells an absent reason from a given one. The text is written as JSON, which is why the
  // expected strings carry quotes.
  auto control = [](std::string_view body) {
    auto r = read_centre_reply<sync::ControlStateResponse>(200, body);
    return r ? json::to_text(r->reason ? *r->reason : "none") : r.error().chain().back();
  };
  // A missing reason and a null one read alike. In the array form [false] the reason at index 1
  // can be passed over, but updated_at at index 2 can't, so the reported length is 2 although one
  // element was given.
  const Case cases[] = {
      {grant(R"({"token":"t","expires_at":"2026-03-01T08:05:09Z","kind":"realtime"})"), "ok"},
      {grant(R"({"token":"t","expires_at":"2026-03-01T08:05:09Z"})"),
       "missing field `kind` at line 1 column 49"},
      {control(R"({"global_stop":true,"updated_at":"2026-03-01T08:05:09Z"})"), R"("none")"},
      {control(R"({"global_stop":true,"reason":null,"updated_at":"2026-03-01T08:05:09Z"})"), R"("none")"},
      {control(R"([false,"drill","2026-03-01T08:05:09Z"])"), R"("drill")"},
      {control(R"([false])"),
       "invalid length 2, expected struct ControlStateResponse with 3 elements at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

TEST(CentreReply, CredentialsNeverReachTheError) {
  const std::string secret = "s3cr3t-token-value";
  // Four ways to fail with the token present: a member missing, a member of the wrong kind, a bare
  // string in place of the object, and text after a complete object. The third matters because the
  // reader's usual message for a wrong type quotes the string it found.
  const std::string bodies[] = {
      R"({"token":")" + secret + R"(","kind":"realtime"})",
      R"({"token":")" + secret + R"(","expires_at":5,"kind":"realtime"})",
      R"(")" + secret + R"(")",
      R"({"token":")" + secret + R"(","expires_at":"2026-03-01T08:05:09Z","kind":"realtime"} x)",
  };
  for (const auto& body : bodies) {
    auto grant = read_centre_reply<sync::VoiceSessionGrant>(200, body);
    ASSERT_FALSE(grant) << body;
    EXPECT_EQ(grant.error().joined().find(secret), std::string::npos) << grant.error().joined();
    // For a grant the context stops here, whereas for a push response it goes on with the body's
    // text.
    EXPECT_EQ(grant.error().message(), "unexpected response body");
    // The same bodies must also fail as a session reply, and without the token in the error.
    auto session = read_centre_reply<sync::SessionResponse>(200, body);
    ASSERT_FALSE(session) << body;
    EXPECT_EQ(session.error().joined().find(secret), std::string::npos) << session.error().joined();
  }
}

TEST(CentreReply, DeviceListIsPassedOn) {
  const std::string id(kIdA);
  // Ends just before the status value, as the input gives the status as an object and the output
  // must write it as a plain string.
  const std::string head =
      R"("id":")" + id + R"(","name":"desk","platform":"linux","fingerprint":"sha256:ab","status":)";
  // One device comes as an object, the other as an array of ten elements. The unknown members
  // extra and more are there to be dropped, the time at +02:00 to be turned into UTC, and the
  // repeated "b" to show that the later value, 3, wins.
  const std::string body =
      R"({"devices":[{)" + head +
      R"({"trusted":null},"os_version":null,"extra":[1],"created_at":"2026-03-01T10:00:00+02:00"},)"
      R"([")" +
      id +
      R"(","phone","android","sha256:cd","pending",{"b":1,"a":2,"b":3},"14","0.1",)"
      R"("2026-03-02T00:00:00Z","2026-03-01T00:00:00Z"]],"more":true})";
  auto list = read_centre_reply<sync::DeviceListResponse>(200, body);
  ASSERT_TRUE(list) << list.error().joined();
  // The list is written from the record, not copied from the reply. Missing capabilities appear as
  // null, while an absent os_version, app_version or last_seen_at is left out.
  EXPECT_EQ(
      device_list_reply(*list),
      R"({"devices":[{)" + head +
          R"("trusted","capabilities":null,"created_at":"2026-03-01T08:00:00Z"},)"
          R"({"id":")" +
          id +
          R"(","name":"phone","platform":"android","fingerprint":"sha256:cd","status":"pending",)"
          R"("capabilities":{"a":2,"b":3},"os_version":"14","app_version":"0.1","last_seen_at":"2026-03-02T00:00:00Z",)"
          R"("created_at":"2026-03-01T00:00:00Z"}]})");

  auto empty = read_centre_reply<sync::DeviceListResponse>(200, R"({"devices":[]})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(device_list_reply(*empty), R"({"devices":[]})");

  struct Case {
    std::string devices;
    std::string_view fault;
  };
  // Nine of the ten elements: the last one, created_at, is missing and has no default.
  const std::string nine = R"([")" + id + R"(","n","linux","f","trusted",null,null,null,null])";
  // The reported length is the index of the first required element not found. With five elements
  // the four optional ones are passed over and created_at fails at index 9, just as with nine;
  // with three, the fingerprint fails at index 3.
  const Case cases[] = {
      {"[" + nine + "]", "invalid length 9, expected struct DeviceSummary with 10 elements"},
      {R"([[")" + id + R"(","n","linux","f","trusted"]])",
       "invalid length 9, expected struct DeviceSummary with 10 elements"},
      {R"([[")" + id + R"(","n","linux"]])",
       "invalid length 3, expected struct DeviceSummary with 10 elements"},
      {R"([5])", "invalid type: integer `5`, expected struct DeviceSummary"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"devices":)" + c.devices + "}";
    auto r = read_centre_reply<sync::DeviceListResponse>(200, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().chain()[0], "unexpected response body: " + text);
    // Again a prefix test, since some messages go on with a position.
    EXPECT_EQ(r.error().chain()[1].rfind(c.fault, 0), 0u) << r.error().chain()[1];
  }
  auto missing = read_centre_reply<sync::DeviceListResponse>(200, "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().joined(),
            "unexpected response body: {}: missing field `devices` at line 1 column 2");
}

}  // namespace
}  // namespace kiv::api::test
