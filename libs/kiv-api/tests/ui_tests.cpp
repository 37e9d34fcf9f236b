// Status, sync, stop, UI state and control records in their JSON forms.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kiv-api/status.hpp"
#include "kiv-api/ui.hpp"

namespace kiv::api::test {
namespace {

// An owning std::string, so that the expected texts below can be built by joining it to string
// literals with +.
const std::string A(kIdA);

TEST(ServiceStatus, WritesEveryMemberWithNulls) {
  ServiceStatus s;
  s.home = "/home/u/.kiv";
  EXPECT_EQ(
      json::to_text(s),
      R"({"home":"/home/u/.kiv","device_name":null,"device_id":null,"session_active":false,"server":null,)"
      R"("events":0,"queued":0,"cursor":0,"stop_active":false,"last_sync":null,"last_error":null,)"
      R"("agents":0,"active_tasks":0,"set_aside":0,"set_aside_reason":null})");
  // The values go to the members by position, so this list has to follow the declaration order of
  // ServiceStatus. The cursor is -1 here to show that it is signed, unlike a plain count.
  s = {"h",         "desk",
       id_a(),      true,
       "https://c", 12,
       3,           -1,
       true,        at("2026-03-01T08:05:09Z"),
       "watch: x",  1,
       2,           std::nullopt,
       3,           "too far ahead (invalid_input)"};
  // The last literal uses the delimiter x because its text holds a bracket followed by a quote,
  // after invalid_input, which would end a plain raw string too early.
  const std::string full =
      R"({"home":"h","device_name":"desk","device_id":")" + A +
      R"(","session_active":true,"server":"https://c","events":12,"queued":3,"cursor":-1,)"
      R"("stop_active":true,"last_sync":"2026-03-01T08:05:09Z","last_error":"watch: x",)"
      R"x("agents":1,"active_tasks":2,"set_aside":3,"set_aside_reason":"too far ahead (invalid_input)"})x";
  EXPECT_EQ(json::to_text(s), full);
  // Checks reading as well as writing: the text has to come back unchanged, which also fixes the
  // member order.
  EXPECT_EQ(rewritten<ServiceStatus>(full), full);
  // A service that knows nothing of events set aside: none.
  const std::string earlier = full.substr(0, full.find(R"(,"set_aside")")) + "}";
  // The absent members read as 0 and empty, and are then written out. The expected text drops the
  // closing brace of the shortened one and appends the two defaults.
  EXPECT_EQ(rewritten<ServiceStatus>(earlier),
            earlier.substr(0, earlier.size() - 1) + R"(,"set_aside":0,"set_aside_reason":null})");

  EXPECT_EQ(json::to_text(SyncNowResponse{}), R"({"pushed":0,"pulled":0,"cursor":0,"error":null})");
  EXPECT_EQ(json::to_text(SyncNowResponse{4, 5, 9, "server unreachable"}),
            R"({"pushed":4,"pulled":5,"cursor":9,"error":"server unreachable"})");
}

TEST(LocalErrorBody, EscapesTheMessage) {
  const LocalErrorBody body{"bad \"x\"\nline\x01\x1f/\xc3\xa9"};
  // The two UTF-8 bytes stand in an ordinary literal between the raw ones, since a raw string
  // would keep \xc3 as four characters.
  const std::string text = R"({"error":"bad \"x\"\nline\u0001\u001f/)"
                           "\xc3\xa9"
                           R"("})";
  EXPECT_EQ(json::to_text(body), text);
  // Writing the record directly and writing it by way of a json value have to give the same bytes.
  EXPECT_EQ(json::to_text(json::to_value(body)), text);
  auto back = json::from_text<LocalErrorBody>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->error, body.error);
}

TEST(StopRequest, TheScopeIsRequiredAndKeptAsGiven) {
  struct Case {
    std::string_view text;
    std::string_view scope;
    std::optional<std::string> reason;
  };
  // A null reason and an absent one both read as empty, an unknown member is skipped, and "GLOBAL"
  // keeps its capitals: reading neither folds the case nor checks the scope against a list.
  const Case cases[] = {
      {R"({"scope":"global","reason":null})", "global", std::nullopt},
      {R"({"scope":"local","reason":"r","other":1})", "local", "r"},
      {R"({"scope":"GLOBAL"})", "GLOBAL", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<StopRequest>(c.text);
    // ASSERT rather than EXPECT, because r is dereferenced next and the test has to end here if
    // reading failed.
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->scope, c.scope) << c.text;
    EXPECT_EQ(r->reason, c.reason) << c.text;
  }
  // A body that lost its scope must not stop every device.
  EXPECT_EQ(body_refusal<StopRequest>("{}"), "missing field `scope` at line 1 column 2");
  // The column is that of the last character read: in {"scope":null} the null fills columns 10 to
  // 13. For the missing field above it is the closing brace, column 2.
  EXPECT_EQ(body_refusal<StopRequest>(R"({"scope":null})"),
            "scope: invalid type: null, expected a string at line 1 column 13");
  EXPECT_EQ(body_refusal<StopRequest>(R"({"scope":1})"),
            "scope: invalid type: integer `1`, expected a string at line 1 column 10");
}

// Leaves everything but updated_at at the defaults of UiState. The fixed time makes the written
// text predictable; the ControlIntent test relies on the same values in its expected state.
UiState plain_state() {
  UiState s;
  s.updated_at = at("2026-03-01T08:05:09Z");
  return s;
}

TEST(UiState, WritesAbsentMembersAsNullInPlace) {
  const std::string plain =
      R"({"page":"VOICE","paused":false,"pause_until":null,"low_motion":false,"volume":70,"exit_request":null,)"
      R"("exit_requested_at":null,"last_intent":null,"revision":0,"updated_at":"2026-03-01T08:05:09Z"})";
  EXPECT_EQ(json::to_text(plain_state()), plain);

  UiState s = plain_state();
  s.page = "TASKS";
  s.paused = true;
  s.pause_until = at("2026-03-01T08:10:00Z");
  s.low_motion = true;
  s.volume = 100;
  s.exit_request = id_a();
  s.exit_requested_at = at("2026-03-01T08:05:08Z");
  s.last_intent = "Paused";
  // The largest 64-bit unsigned value. It has to be written and read digit for digit, which fails
  // if the number passes through a double on the way.
  s.revision = 18446744073709551615u;
  const std::string full =
      R"({"page":"TASKS","paused":true,"pause_until":"2026-03-01T08:10:00Z","low_motion":true,"volume":100,)"
      R"("exit_request":")" +
      A +
      R"(","exit_requested_at":"2026-03-01T08:05:08Z","last_intent":"Paused",)"
      R"("revision":18446744073709551615,"updated_at":"2026-03-01T08:05:09Z"})";
  EXPECT_EQ(json::to_text(s), full);
  EXPECT_EQ(rewritten<UiState>(full), full);
}

TEST(UiStatePatch, RequestBodies) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Reading checks the range of the type and no more: 150 fits u8 and is accepted, 256 and -1 are
  // not. A repeated key is refused at the end of its second mention, here column 18. The array
  // form fills members by position, and as each member of the patch has a default, [null,true] may
  // stop after paused.
  const Case cases[] = {
      {R"({"volume":150,"unknown":{"a":[1]}})", "ok"},
      {R"({"volume":256})", "volume: invalid value: integer `256`, expected u8 at line 1 column 13"},
      {R"({"volume":2.5})", "volume: invalid type: floating point `2.5`, expected u8 at line 1 column 13"},
      {R"({"volume":-1})", "volume: invalid value: integer `-1`, expected u8 at line 1 column 12"},
      {R"({"page":"a","page":"b"})", "duplicate field `page` at line 1 column 18"},
      {R"({"exit_ack":"nope"})",
       "exit_ack: UUID parsing failed: invalid character: found `n` at 1 at line 1 column 18"},
      {R"({"paused":"yes"})", "paused: invalid type: string \"yes\", expected a boolean at line 1 column 15"},
      {R"([null,true])", "ok"},
      {R"("x")", "invalid type: string \"x\", expected struct UiStatePatch at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_refusal<UiStatePatch>(c.text), c.expected) << c.text;

  // Accepted although it holds nothing the patch knows, so a caller has to ask is_empty to tell
  // that there is nothing to change.
  auto empty = json::from_text<UiStatePatch>(R"({"other":1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(is_empty(*empty));
  // An explicit null counts as absent, so it can't be used to clear a member.
  auto nulls = json::from_text<UiStatePatch>(R"({"page":null,"volume":null})");
  ASSERT_TRUE(nulls);
  EXPECT_TRUE(is_empty(*nulls));
  auto one = json::from_text<UiStatePatch>(R"({"exit_ack":")" + A + R"("})");
  ASSERT_TRUE(one);
  EXPECT_FALSE(is_empty(*one));
}

TEST(ControlIntent, TypeFirstThenMembersWithNulls) {
  struct Case {
    ControlIntent intent;
    std::string_view text;
  };
  // Empty optionals are written as null and a delta of 0 is still written, so an intent has the
  // same members in its text whatever their values. An alternative without members gives only its
  // type.
  const Case cases[] = {
      {NavigateIntent{"MEMORY"}, R"({"type":"navigate","page":"MEMORY"})"},
      {ToggleVoiceIntent{}, R"({"type":"toggle_voice"})"},
      {SetVoiceIntent{true, false}, R"({"type":"set_voice","enabled":true,"muted":false})"},
      {StopAllIntent{}, R"({"type":"stop_all"})"},
      {ResumeAllIntent{}, R"({"type":"resume_all"})"},
      {PauseIntent{}, R"({"type":"pause","seconds":null})"},
      {PauseIntent{300}, R"({"type":"pause","seconds":300})"},
      {ResumeUiIntent{}, R"({"type":"resume_ui"})"},
      {VolumeIntent{std::nullopt, -10}, R"({"type":"volume","level":null,"delta":-10})"},
      {VolumeIntent{40, 0}, R"({"type":"volume","level":40,"delta":0})"},
      {SetMotionIntent{true}, R"({"type":"set_motion","low_motion":true})"},
      {SyncIntent{}, R"({"type":"sync"})"},
      {RefreshIntent{}, R"({"type":"refresh"})"},
      {ExitIntent{}, R"({"type":"exit"})"},
      {StatusIntent{}, R"({"type":"status"})"},
  };
  // Each pair is checked both ways, so the type text also has to select the right alternative on
  // reading.
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.intent), c.text);
    EXPECT_EQ(rewritten<ControlIntent>(c.text), c.text);
  }
  // The text depends on the alternative held and not on its values, so default-built intents are
  // enough.
  EXPECT_EQ(intent_type(VolumeIntent{}), "volume");
  EXPECT_EQ(intent_type(ResumeUiIntent{}), "resume_ui");

  // The four members are written independently: the message speaks of 75% while the nested state
  // still carries the volume 70 from plain_state.
  ControlResult result{true, VolumeIntent{std::nullopt, 5}, "Volume 75%", plain_state()};
  EXPECT_EQ(json::to_text(result),
            R"({"success":true,"intent":{"type":"volume","level":null,"delta":5},"message":"Volume 75%",)"
            R"("state":{"page":"VOICE","paused":false,"pause_until":null,"low_motion":false,"volume":70,)"
            R"("exit_request":null,"exit_requested_at":null,"last_intent":null,"revision":0,)"
            R"("updated_at":"2026-03-01T08:05:09Z"}})");
}

TEST(ControlIntent, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The type is written first but may come anywhere when read, and an absent level is accepted.
  // Refusals of a member's value inside an alternative, such as 256 for u8 or 40000 for i16, carry
  // neither field name nor position, whereas an unknown or missing type does give its column. In
  // the array form the type is the first element and isn't counted: ["volume",5] has length 1
  // where 2 are needed.
  const Case cases[] = {
      {R"({"delta":-3,"type":"volume"})", "ok"},
      {R"({"type":"volume","level":256,"delta":0})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"volume","delta":40000})", "invalid value: integer `40000`, expected i16"},
      {R"({"type":"pause","seconds":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"jump"})",
       "unknown variant `jump`, expected one of `navigate`, `toggle_voice`, `set_voice`, `stop_all`, "
       "`resume_all`, "
       "`pause`, `resume_ui`, `volume`, `set_motion`, `sync`, `refresh`, `exit`, `status` at line 1 column "
       "14"},
      {R"({"page":"x"})", "missing field `type` at line 1 column 12"},
      {R"(["volume",5])", "invalid length 1, expected struct variant ControlIntent::Volume with 2 elements"},
      {R"(["set_motion"])",
       "invalid length 0, expected struct variant ControlIntent::SetMotion with 1 element"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum ControlIntent at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_refusal<ControlIntent>(c.text), c.expected) << c.text;

  // An empty array is measured against the one member of ControlRequest, and text is required, so
  // null isn't taken as an empty phrase.
  EXPECT_EQ(body_refusal<ControlRequest>("[]"),
            "invalid length 0, expected struct ControlRequest with 1 element at line 1 column 2");
  EXPECT_EQ(body_refusal<ControlRequest>(R"({"text":null})"),
            "text: invalid type: null, expected a string at line 1 column 12");
}

}  // namespace
}  // namespace kiv::api::test
