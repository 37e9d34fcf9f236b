// Control, voice, meta and health records.

#include <gtest/gtest.h>

#include "kiv-sync/control.hpp"
#include "testing/http_request.hpp"

namespace kiv::sync {
namespace {

// 1781511621 seconds after 1970 is 2026-06-15T08:20:21Z, the time in the expected texts below.
const core::UtcTime kTime{1'781'511'621, 0};

// The stop request's reader: `scope` is required, while `reason` may be null or absent with the
// same result.
TEST(ControlStopRequest, CentreReads) {
  auto read = [](std::string_view body) {
    auto r = kiv::testing::read_request_body<ControlStopRequest>("application/json", body);
    if (!r) return std::to_string(r.error().status) + " " + r.error().body;
    return std::string(json::enum_text(r->scope)) + " " + (r->reason ? *r->reason : "<none>");
  };
  const std::string bad = "422 Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string_view body;
    std::string expected;
  };
  // An enum may be written as a string or as an object with the name as key and null as value. The
  // array form may stop early when only optional members are left, so `["local"]` reads. A `scope`
  // of true is a 400, since a value that is neither string nor object is treated as bad syntax for
  // an enum, whereas a number for the string `reason` is a 422.
  const Case cases[] = {
      {R"({"scope":"global","reason":null})", "global <none>"},
      {R"({"reason":" why ","scope":"local"})", "local  why "},
      {R"({"scope":{"global":null}})", "global <none>"},
      {R"(["local"])", "local <none>"},
      {R"(["global","r"])", "global r"},
      {R"({"scope":"Global"})",
       bad + "scope: unknown variant `Global`, expected `local` or `global` at line 1 column 17"},
      {R"({"reason":"x"})", bad + "missing field `scope` at line 1 column 14"},
      {R"({"scope":"global","reason":1})",
       bad + "reason: invalid type: integer `1`, expected a string at line 1 column 28"},
      {"[]", bad + "invalid length 0, expected struct ControlStopRequest with 2 elements at line 1 column 2"},
      {R"({"scope":true})",
       "400 Failed to parse the request body as JSON: scope: expected value at line 1 column 10"},
      {R"(["global",null,1])",
       "400 Failed to parse the request body as JSON: trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body), c.expected) << c.body;
  // `{}` also lacks `scope`, so the 415 shows that the content type is judged before the body.
  EXPECT_EQ(kiv::testing::read_request_body<ControlStopRequest>(std::nullopt, "{}").error().status, 415u);
}

// Devices write an absent reason as null, so both keys are in the body each time, in ascending
// order.
TEST(ControlStopRequest, DevicesWriteKeysInAscendingOrder) {
  EXPECT_EQ(write_stop_body({StopScope::Global, std::nullopt}), R"({"reason":null,"scope":"global"})");
  EXPECT_EQ(write_stop_body({StopScope::Local, "user asked"}), R"({"reason":"user asked","scope":"local"})");
}

// Here an absent reason is left out altogether, unlike in the stop request.
TEST(ControlStateResponse, WrittenAndRead) {
  EXPECT_EQ(json::to_text(ControlStateResponse{false, std::nullopt, kTime}),
            R"({"global_stop":false,"updated_at":"2026-06-15T08:20:21Z"})");
  EXPECT_EQ(json::to_text(ControlStateResponse{true, "fire", kTime}),
            R"({"global_stop":true,"reason":"fire","updated_at":"2026-06-15T08:20:21Z"})");
  // Built as a value (the service's control routes) the text is the same.
  EXPECT_EQ(json::to_text(json::to_value(ControlStateResponse{true, "fire", kTime})),
            R"({"global_stop":true,"reason":"fire","updated_at":"2026-06-15T08:20:21Z"})");

  // Writes what it read, so an expected text shows which members survived and in what form.
  auto read = [](std::string_view text) {
    auto r = json::from_text<ControlStateResponse>(text);
    return r ? json::to_text(*r) : r.error().with_path();
  };
  // A null reason and the unknown member `x` both vanish when the record is written again.
  EXPECT_EQ(read(R"({"global_stop":true,"reason":null,"updated_at":"2026-06-15T08:20:21Z","x":[]})"),
            R"({"global_stop":true,"updated_at":"2026-06-15T08:20:21Z"})");
  EXPECT_EQ(read(R"({"global_stop":true})"), "missing field `updated_at` at line 1 column 20");
  // The length reported is 2 although one element came: the missing optional reason is passed
  // over, and the reader gives up at `updated_at`, the element at index 2.
  EXPECT_EQ(read("[true]"),
            "invalid length 2, expected struct ControlStateResponse with 3 elements at line 1 column 6");
  EXPECT_EQ(read(R"([false,"r","2026-06-15T08:20:21Z"])"),
            R"({"global_stop":false,"reason":"r","updated_at":"2026-06-15T08:20:21Z"})");
}

TEST(VoiceSessionGrant, WrittenAndRead) {
  VoiceSessionGrant grant{"ephemeral", kTime, VoiceSessionKind::Realtime};
  EXPECT_EQ(json::to_text(grant),
            R"({"token":"ephemeral","expires_at":"2026-06-15T08:20:21Z","kind":"realtime"})");
  auto read = [](std::string_view text) {
    auto r = json::from_text<VoiceSessionGrant>(text);
    return r ? json::to_text(*r) : r.error().with_path();
  };
  // Members may come in any order. 10:20:21 at +02:00 is written as 08:20:21Z, and an empty token
  // is read without complaint, as goes with a kind of `unconfigured`.
  EXPECT_EQ(read(R"({"kind":{"unconfigured":null},"expires_at":"2026-06-15T10:20:21+02:00","token":""})"),
            R"({"token":"","expires_at":"2026-06-15T08:20:21Z","kind":"unconfigured"})");
  EXPECT_EQ(read(R"({"token":"t","expires_at":"2026-06-15T08:20:21Z"})"),
            "missing field `kind` at line 1 column 49");
  // Enum names are matched by case, so the capital R is enough for a refusal.
  EXPECT_EQ(read(R"({"token":"t","expires_at":"2026-06-15T08:20:21Z","kind":"Realtime"})"),
            "kind: unknown variant `Realtime`, expected `unconfigured` or `realtime` at line 1 column 66");
  EXPECT_EQ(read(R"({"token":"t","expires_at":5,"kind":"realtime"})"),
            "expires_at: invalid type: integer `5`, expected an RFC 3339 formatted date and time string at "
            "line 1 column 27");
}

// The first five features are listed in every combination. The two flags each add one name at the
// end, the global stop ahead of voice grants, so the order stays fixed when both are set.
TEST(MetaResponse, FeaturesInOrder) {
  const std::string head =
      R"({"name":"kiv-centre","protocol_version":1,"server_time":"2026-06-15T08:20:21Z","features":[)";
  const std::string base = R"("device_enrollment","device_keys","sync_log","websocket","emergency_stop")";
  EXPECT_EQ(json::to_text(make_meta_response(kTime, false, false)), head + base + "]}");
  EXPECT_EQ(json::to_text(make_meta_response(kTime, true, false)),
            head + base + R"(,"global_stop_active"]})");
  EXPECT_EQ(json::to_text(make_meta_response(kTime, false, true)),
            head + base + R"(,"voice_session_grants"]})");
  EXPECT_EQ(json::to_text(make_meta_response(kTime, true, true)),
            head + base + R"(,"global_stop_active","voice_session_grants"]})");
  auto missing = json::from_text<MetaResponse>(
      R"({"name":"kiv-centre","protocol_version":1,"server_time":"2026-06-15T08:20:21Z"})");
  ASSERT_FALSE(missing);
  // The bare message has neither path nor position, unlike the text of `with_path`.
  EXPECT_EQ(missing.error().message, "missing field `features`");
}

// Health members are sorted by name. The database flag decides both the status word and the HTTP
// status: true gives "ok" and 200, false gives "degraded" and 503.
TEST(HealthResponse, MembersInNameOrder) {
  const auto ok = make_health_response(true, 12, 3);
  EXPECT_EQ(json::to_text(ok),
            R"({"database":true,"status":"ok","uptime_seconds":12,"version":"0.1.0","ws_connections":3})");
  EXPECT_EQ(health_http_status(ok), 200);
  const auto down = make_health_response(false, 0, 0);
  EXPECT_EQ(
      json::to_text(down),
      R"({"database":false,"status":"degraded","uptime_seconds":0,"version":"0.1.0","ws_connections":0})");
  EXPECT_EQ(health_http_status(down), 503);

  // The start lies at 1000.9 s, so whole seconds must be counted with the nanoseconds:
  // 1001.899999999 is still 0, 1001.9 is 1, and 1061.0, which is 60.1 s later, is 60.
  const core::UtcTime start{1000, 900'000'000};
  EXPECT_EQ(uptime_seconds(start, start), 0U);
  EXPECT_EQ(uptime_seconds(start, {1001, 899'999'999}), 0U);
  EXPECT_EQ(uptime_seconds(start, {1001, 900'000'000}), 1U);
  EXPECT_EQ(uptime_seconds(start, {1061, 0}), 60U);
  // A clock set back before the start gives 0; the result is unsigned, and a plain subtraction
  // would wrap to a huge number.
  EXPECT_EQ(uptime_seconds(start, {999, 0}), 0U);
}

}  // namespace
}  // namespace kiv::sync
