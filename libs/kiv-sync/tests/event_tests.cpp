// Reading and writing the two event forms, and the centre's envelope check.

#include <gtest/gtest.h>

#include "kiv-sync/event.hpp"

namespace kiv::sync {
namespace {

// The baseline that the NewEvent tests edit through with() and read through read_event(), so that
// a test shows just the fragment it changes. The payload keys stand as b then a on purpose: the
// round trip can then show that writing sorts them.
constexpr std::string_view kEvent =
    R"({"event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","entity_type":"message",)"
    R"("entity_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","op":"create","hlc_wall_ms":1700000000000,)"
    R"("hlc_counter":3,"payload":{"b":1,"a":2}})";

// Swaps the first occurrence of a fragment of kEvent. An absent fragment records a failure naming
// it, and replace() then throws std::out_of_range because npos lies past the end, so no test goes
// on with unchanged text.
std::string with(std::string_view from, std::string_view to) {
  std::string s(kEvent);
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
  return s;
}

// Folds both outcomes into one string: an accepted event comes back as JSON, starting with "{",
// and a refused one as its message, led by the member's path where there is one, as in "op:
// unknown variant".
std::string read_event(std::string_view text) {
  auto e = json::from_text<NewEvent>(text);
  return e ? json::to_text(*e) : e.error().with_path();
}

TEST(NewEvent, RoundTripsWithPayloadKeysSorted) {
  EXPECT_EQ(read_event(kEvent),
            R"({"event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","entity_type":"message",)"
            R"("entity_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","op":"create","hlc_wall_ms":1700000000000,)"
            R"("hlc_counter":3,"payload":{"a":2,"b":1}})");
}

TEST(NewEvent, RefusalsName) {
  struct Case {
    std::string text;
    std::string_view expected;  // prefix of the message, before the position
  };
  // Number rows sit just past a limit: 4294967296 is 2^32, one over u32, and 9223372036854775808
  // is 2^63, one over i64. Both are refused by value, while 5.0 and 1e3 are refused by type
  // although they are whole numbers. Renaming "op" to "Op" gives a missing field, since names
  // match by case and unknown members are skipped. The UUID may be upper case, unhyphenated,
  // braced or a URN.
  const Case cases[] = {
      {with(R"(,"payload":{"b":1,"a":2})", ""), "ok"},
      {with(R"("op":"create")", R"("Op":"create")"), "missing field `op`"},
      {with(R"("op":"create")", R"("op":"create","op":"create")"), "duplicate field `op`"},
      {with(R"("op":"create")", R"("op":"Create")"),
       "op: unknown variant `Create`, expected one of `create`, `update`, `append`, `delete`, `restore`, "
       "`signal`"},
      {with(R"("op":"create")", R"("op":{"create":null})"), "ok"},
      {with(R"("hlc_counter":3)", R"("hlc_counter":4294967296)"),
       "hlc_counter: invalid value: integer `4294967296`, expected u32"},
      {with(R"("hlc_counter":3)", R"("hlc_counter":-1)"),
       "hlc_counter: invalid value: integer `-1`, expected u32"},
      {with(R"("hlc_counter":3)", R"("hlc_counter":5.0)"),
       "hlc_counter: invalid type: floating point `5.0`, expected u32"},
      {with(R"("hlc_wall_ms":1700000000000)", R"("hlc_wall_ms":9223372036854775808)"),
       "hlc_wall_ms: invalid value: integer `9223372036854775808`, expected i64"},
      {with(R"("hlc_wall_ms":1700000000000)", R"("hlc_wall_ms":1e3)"),
       "hlc_wall_ms: invalid type: floating point `1000.0`, expected i64"},
      {with(R"("6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d")", R"("6F1C0B4E2A524C4B9A3E0D6A1F2B3C4D")"), "ok"},
      {with(R"("6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d")", R"("{6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d}")"),
       "ok"},
      {with(R"("6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d")",
            R"("urn:uuid:6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d")"),
       "ok"},
      {with(R"("6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d")", R"("xyz")"), "event_id: UUID parsing failed: "},
      {with(R"("6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d")", "7"),
       "event_id: invalid type: integer `7`, expected a formatted UUID string"},
      {with(R"("entity_type":"message")", R"("entity_type":5)"),
       "entity_type: invalid type: integer `5`, expected a string"},
      {with(R"("hlc_counter":3)", R"("hlc_counter":3,"extra":[1,{"x":[true]}])"), "ok"},
  };
  for (const auto& c : cases) {
    std::string got = read_event(c.text);
    // "ok" is a marker, not expected text: it asks just that an event came back, which the opening
    // brace shows.
    if (c.expected == "ok") {
      EXPECT_TRUE(got.starts_with("{")) << c.text << " → " << got;
    } else {
      // A prefix match, because the position, and for a bad UUID the parser's detail, follow the
      // part under test.
      EXPECT_TRUE(got.starts_with(c.expected)) << c.text << " → " << got;
    }
  }
}

TEST(NewEvent, ArrayForm) {
  // Left without its closing bracket so that the cases below can end the array after six elements
  // or carry on to eight.
  const std::string six =
      R"(["6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","message","0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","create",1,2)";
  auto e = json::from_text<NewEvent>(six + "]");
  ASSERT_TRUE(e) << e.error().text();
  // The seventh element, the payload, may be left off the end and reads as null; with five
  // elements hlc_counter is missing too, and the array is refused.
  EXPECT_TRUE(e->payload.is_null());
  EXPECT_EQ(
      json::from_text<NewEvent>(
          R"(["6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","message","0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","create",1])")
          .error()
          .message,
      "invalid length 5, expected struct NewEvent with 7 elements");
  // Seven elements fill the struct, so the 9 is an extra one and is reported as trailing
  // characters, not as a wrong length.
  auto eight = json::from_text<NewEvent>(six + ",null,9]");
  ASSERT_FALSE(eight);
  EXPECT_EQ(eight.error().message, "trailing characters");
}

TEST(NewEvent, MissingPayloadReadsAsNull) {
  auto e = json::from_text<NewEvent>(with(R"(,"payload":{"b":1,"a":2})", ""));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->payload.is_null());
  // The last 15 characters are exactly "payload":null} with its quotes and brace, so a payload
  // that was absent on reading is written out as an explicit null.
  EXPECT_EQ(json::to_text(*e).substr(json::to_text(*e).size() - 15), R"("payload":null})");
}

TEST(SyncEvent, RequiresEveryMemberAndConvertsOffsets) {
  // An object left open and lacking created_at, so that a case can add that member or close the
  // object without it.
  const std::string base =
      R"({"event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","seq":7,"device_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c",)"
      R"("entity_type":"file","entity_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","op":"update","hlc_wall_ms":1,)"
      R"("hlc_counter":0,"payload":null)";
  auto e = json::from_text<SyncEvent>(base + R"(,"created_at":"2026-12-15T10:20:21.125+02:00"})");
  ASSERT_TRUE(e) << e.error().text();
  // The offset is applied, not dropped: 10:20:21.125 at +02:00 is 08:20:21.125 in UTC, with the
  // milliseconds kept.
  EXPECT_EQ(core::rfc3339_z(e->created_at), "2026-12-15T08:20:21.125Z");
  auto missing = json::from_text<SyncEvent>(base + "}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `created_at`");
  // Spelled out in full because base already holds a payload. A null payload is accepted there,
  // but an absent one is refused here, unlike in NewEvent.
  auto no_payload = json::from_text<SyncEvent>(
      R"({"event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","seq":7,"device_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c",)"
      R"("entity_type":"file","entity_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","op":"update","hlc_wall_ms":1,)"
      R"("hlc_counter":0,"created_at":"2026-12-15T08:20:21Z"})");
  ASSERT_FALSE(no_payload);
  EXPECT_EQ(no_payload.error().message, "missing field `payload`");
}

TEST(EventEnvelope, CentreRangeChecks) {
  // A fixed clock passed to the check, so the limits on hlc_wall_ms can be tested to the
  // millisecond.
  const std::int64_t now = 1'700'000'000'000;
  // Sets just the four members under test; the ids and op keep their defaults, and the "ok" cases
  // show that the check accepts them so.
  auto event = [](std::string type, std::int64_t wall, std::uint32_t counter, json::Value payload) {
    NewEvent e;
    e.entity_type = std::move(type);
    e.hlc_wall_ms = wall;
    e.hlc_counter = counter;
    e.payload = std::move(payload);
    return e;
  };
  auto check = [&](const NewEvent& e) {
    // The result holds a value when the event is refused, so an empty one means it passed.
    auto r = check_event_envelope(e, now);
    return r ? r->display() : std::string("ok");
  };
  const json::Value obj = json::Value::object();
  EXPECT_EQ(check(event("message", now, 0, obj)), "ok");
  EXPECT_EQ(check(event("", now, 0, obj)), "invalid input: entity_type is empty");
  // Seventy spaces are over the length limit but are reported as empty, so the blank test comes
  // before the length test.
  EXPECT_EQ(check(event(std::string(70, ' '), now, 0, obj)), "invalid input: entity_type is empty");
  EXPECT_EQ(check(event("\xe3\x80\x80", now, 0, obj)), "invalid input: entity_type is empty");  // U+3000
  EXPECT_EQ(check(event(std::string(64, 'a'), now, 0, obj)), "ok");
  EXPECT_EQ(check(event(std::string(65, 'a'), now, 0, obj)), "invalid input: entity_type is too long");
  // Length counts the surrounding blanks: 2 + 60 + 3 is 65, one over the limit of 64, although the
  // trimmed name would fit.
  EXPECT_EQ(check(event("  " + std::string(60, 'a') + "   ", now, 0, obj)),
            "invalid input: entity_type is too long");
  // Zero is the lowest wall time accepted, and a null payload passes as well as an object.
  EXPECT_EQ(check(event("task", 0, 0, nullptr)), "ok");
  // Two faults at once, a negative time and an array payload: the time is the one reported, which
  // fixes the order of the checks.
  EXPECT_EQ(check(event("task", -1, 0, json::Value::array())),
            "invalid input: hlc_wall_ms must not be negative");
  // The limit itself is allowed and one millisecond more is not; the counter below is likewise
  // inclusive at 1,000,000.
  EXPECT_EQ(check(event("task", now + kMaxClockAheadMs, 0, obj)), "ok");
  EXPECT_EQ(check(event("task", now + kMaxClockAheadMs + 1, 0, obj)),
            "invalid input: hlc_wall_ms is more than a day in the future");
  EXPECT_EQ(check(event("task", now, 1'000'000, obj)), "ok");
  EXPECT_EQ(check(event("task", now, 1'000'001, obj)), "invalid input: hlc_counter is implausibly large");
  for (const json::Value& bad :
       {json::Value(true), json::Value(5), json::Value("text"), json::Value::array()}) {
    EXPECT_EQ(check(event("task", now, 0, bad)), "invalid input: payload must be a JSON object");
  }
}

}  // namespace
}  // namespace kiv::sync
