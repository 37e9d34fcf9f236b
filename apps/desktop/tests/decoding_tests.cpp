// Replies of the local service judged and decoded into the dashboard's records, with the exact
// error of each rule broken.

#include <gtest/gtest.h>

#include "desktop/local_client.hpp"
#include "desktop/snapshot.hpp"
#include "records.hpp"

namespace kiv::desktop::test {
namespace {

// A is 36 characters long, and the column numbers expected below are counted with that length, so
// an id of another length would shift most of them.
const std::string A = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
// The JSON quotes are part of the value, so it is pasted straight after a colon; with them it
// takes 22 columns.
const std::string T0 = R"("2026-01-02T03:04:05Z")";

// "ok", or the whole error chain of the reply joined by ": ".
template <class T>
std::string outcome(unsigned status, const std::string& body) {
  // The chain is compared as one string, so a case checks the outer message, the echoed body and
  // the inner error together.
  auto r = read_local_reply<T>(local_client::Reply{status, body});
  return r ? std::string("ok") : r.error().joined();
}

// "ok", or the decoding error under "unexpected local response: {body}".
template <class T>
std::string decoding(const std::string& body) {
  // The status is fixed at 200, which leaves the body as the one thing that can fail here.
  auto r = read_local_reply<T>(local_client::Reply{200, body});
  if (r) return "ok";
  const auto& chain = r.error().chain();
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns a string. After a mismatch the last error is still returned and compared by the
  // caller.
  EXPECT_EQ(chain.size(), 2u);
  // The body is echoed whole and unescaped between the prefix and the decoding error.
  EXPECT_EQ(chain.front(), "unexpected local response: " + body);
  return chain.back();
}

// The members follow a comma, so they must not be empty or start with a comma of their own. The
// fixed part is 176 characters; after the opening bracket of a list the first member therefore
// starts at column 178.
std::string message_json(const std::string& members) {
  return R"({"message_id":")" + A + R"(","conversation_id":")" + A + R"(","device_id":")" + A +
         R"(","content":"hi",)" + members + "}";
}
const std::string kRole = R"("role":"user")";
const std::string kHlc = R"("hlc":{"wall_ms":1,"counter":2})";
const std::string kSeq = R"("seq":3)";

// An error status wins whatever the body holds: the 404 case carries a valid empty list and is
// still refused. A body is decoded for 200 to 299, so 204 with nothing in it fails as JSON and not
// as a status.
TEST(Reply, StatusIsJudgedBeforeTheBody) {
  struct Case {
    unsigned status;
    std::string body;
    std::string expected;
  };
  const std::string error = R"({"error":"invalid local service token"})";
  // Error replies keep their body exactly, spaces included, and a code without a known phrase gets
  // a placeholder. In the empty 200 case the two colons in a row come from the prefix and the
  // joiner with the empty body between them. Whitespace around the JSON is accepted, but any other
  // text after it is an error at its own column, here 4.
  const Case cases[] = {
      {401, error, "local service returned 401 Unauthorized: " + error},
      {404, "[]", "local service returned 404 Not Found: []"},
      {400, R"({"error":"empty UI state patch"})",
       R"(local service returned 400 Bad Request: {"error":"empty UI state patch"})"},
      {599, " x ", "local service returned 599 <unknown status code>:  x "},
      {302, "", "local service returned 302 Found: "},
      {200, "", "unexpected local response: : EOF while parsing a value at line 1 column 0"},
      {204, "", "unexpected local response: : EOF while parsing a value at line 1 column 0"},
      {299, " [ ]\r\n", "ok"},
      {200, "[] x", "unexpected local response: [] x: trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<std::vector<api::LocalMessage>>(c.status, c.body), c.expected) << c.status << c.body;
  }
  // A plain json::Value has no shape to satisfy, so a bare number and a bare null both decode.
  EXPECT_EQ(outcome<json::Value>(200, "5"), "ok");
  EXPECT_EQ(outcome<json::Value>(200, "null"), "ok");
}

TEST(Reply, MessageLists) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // Columns tell how far the reader had come. A wrong scalar is reported at its last character, an
  // unknown role at its closing quote (177 + 13 = 190), a repeated key at the end of the second
  // key before its value is read, and a missing field at the closing brace. A map in place of the
  // list is refused before its brace is consumed, hence column 0. Records are also accepted as
  // arrays in field order, where client_time is sixth, hlc seventh and seq eighth. The counter
  // cases sit on both sides of the u32 limit, 4294967295.
  const Case cases[] = {
      {"[]", "ok"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[" + message_json(kRole + "," + kHlc + "," + kSeq) + "]", "ok"},
      {"[" + message_json(kRole + "," + kHlc + "," + kSeq + R"(,"client_time":null,"x":true,"y":{"z":[1]})") +
           "]",
       "ok"},
      {"[" + message_json(kRole + "," + kHlc + "," + kHlc + "," + kSeq) + "]",
       "duplicate field `hlc` at line 1 column 228"},
      {"[" + message_json(kRole + "," + kHlc) + "]", "missing field `seq` at line 1 column 223"},
      {"[" + message_json(R"("role":"User",)" + kHlc + "," + kSeq) + "]",
       "unknown variant `User`, expected one of `user`, `assistant`, `system`, `agent`, `tool` at line 1 "
       "column 190"},
      {"[" + message_json(R"("role":{"tool":null},)" + kHlc + "," + kSeq) + "]", "ok"},
      {"[" + message_json(kRole + R"(,"hlc":{"wall_ms":1,"counter":4294967296},)" + kSeq) + "]",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 230"},
      {"[" + message_json(kRole + R"(,"hlc":{"wall_ms":1,"counter":4294967295},)" + kSeq) + "]", "ok"},
      {"[" + message_json(kRole + R"(,"hlc":{"wall_ms":1.5,"counter":1},)" + kSeq) + "]",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 211"},
      {"[" + message_json(kRole + R"(,"hlc":[1],)" + kSeq) + "]",
       "invalid length 1, expected struct Hlc with 2 elements at line 1 column 200"},
      {"[" +
           message_json(kRole + R"(,"hlc":[1,2],)" + kSeq + R"(,"client_time":"2026-01-02T10:00:00+02:00")") +
           "]",
       "ok"},
      {"[[\"" + A + "\",\"" + A + "\",\"" + A + "\",\"user\",\"hi\",null]]",
       "invalid length 6, expected struct LocalMessage with 8 elements at line 1 column 136"},
      {"[[\"" + A + "\",\"" + A + "\",\"" + A + "\",\"tool\",\"hi\",null,[1,2],3]]", "ok"},
      {"[5]", "invalid type: integer `5`, expected struct LocalMessage at line 1 column 2"},
  };
  // Each failure prints its body, since the cases have no names.
  for (const auto& c : cases)
    EXPECT_EQ(decoding<std::vector<api::LocalMessage>>(c.body), c.expected) << c.body;

  // Being accepted does not show that the offset was applied, so this reads the value: 10:00 at
  // +02:00 must equal 08:00 UTC.
  auto read = read_local_reply<std::vector<api::LocalMessage>>(
      {200,
       "[" +
           message_json(kRole + R"(,"hlc":[1,2],)" + kSeq + R"(,"client_time":"2026-01-02T10:00:00+02:00")") +
           "]"});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at(0).client_time, at("2026-01-02T08:00:00Z"));
}

TEST(Reply, Memories) {
  // The extra text lands directly after updated_at, so it is either empty or begins with a comma.
  // Without it the item lacks its value and the closing brace falls on column 195.
  auto item = [](const std::string& extra) {
    return R"({"items":[{"id":")" + A +
           R"(","kind":"fact","key":"k","current_version":1,"conflict_state":"none",)" + R"("created_at":)" +
           T0 + R"(,"updated_at":)" + T0 + extra + "}]}";
  };
  // For example, nested(2) gives [[]], a list two levels deep.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string body;
    std::string expected;
  };
  // The value must be present but may be null, while summary and project_id may be absent or null.
  // The second current_version is reported as a duplicate, not as a negative number, because the
  // key is judged before its value. The depth limit falls at column 203 + 125 = 328, the 125th
  // bracket of the value; lists of 200 and 300 levels under an unknown key pass because they are
  // skipped. In the array form six elements are given and length 9 is reported, so the number is
  // the position where reading stopped, not the count received.
  const Case cases[] = {
      {item(R"(,"value":null)"), "ok"},
      {item(R"(,"value":{"a":[1,{"b":null}]})"), "ok"},
      {item(R"(,"value":[1,2])"), "ok"},
      {item(R"(,"value":-2.5e3,"summary":null,"project_id":null)"), "ok"},
      {item(""), "missing field `value` at line 1 column 195"},
      {item(R"(,"value":1,"current_version":-1)"), "duplicate field `current_version` at line 1 column 222"},
      {R"({"items":[{"current_version":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 31"},
      // With the outer object, the list and the item, a value 124 deep reaches the 127th level.
      {item(R"(,"value":)" + nested(124)), "ok"},
      {item(R"(,"value":)" + nested(125)), "recursion limit exceeded at line 1 column 328"},
      {item(R"(,"value":1,"unknown":[)" + nested(200) + "," + nested(300) + "]"), "ok"},
      {"[[[\"" + A + "\",\"fact\",\"k\",null,1,2]]]",
       "invalid length 9, expected struct MemoryDto with 12 elements at line 1 column 62"},
      {"[]", "invalid length 0, expected struct MemoryListResponse with 1 element at line 1 column 2"},
      {"[[]]", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoding<api::MemoryListResponse>(c.body), c.expected) << c.body;

  // A kind and a conflict state outside the known ones are kept as they came.
  std::string odd = item(R"(,"value":1)");
  // The replaced lengths, 13 and 23, are those of the searched texts, quotes included. If item()
  // were reworded, find would return npos and replace would throw.
  odd.replace(odd.find(R"("kind":"fact")"), 13, R"("kind":"goal")");
  odd.replace(odd.find(R"("conflict_state":"none")"), 23, R"("conflict_state":"weird")");
  auto read = read_local_reply<api::MemoryListResponse>({200, odd});
  // The assertion has to stop the test here, as the lines after it read through the result.
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->items.size(), 1u);
  EXPECT_EQ(read->items[0].kind, "goal");
  EXPECT_EQ(read->items[0].conflict_state, "weird");
}

// A value nested ten million deep under a key the record does not know is only checked, iteratively.
TEST(Reply, VeryDeepValueUnderAnUnknownKeyIsSkipped) {
  // The nesting makes a body of over twenty million characters; a reader that recursed once per
  // level would risk running out of stack.
  constexpr std::size_t kDepth = 10'000'000;
  std::string status = json::to_text(test::status());
  // The closing brace of the status is cut off so that the extra key can be added inside the same
  // object.
  std::string body = status.substr(0, status.size() - 1) + R"(,"extra":)" + std::string(kDepth, '[') +
                     std::string(kDepth, ']') + "}";
  auto read = read_local_reply<api::ServiceStatus>({200, body});
  // The error message echoes the body, so only its first 200 characters are printed.
  ASSERT_TRUE(read) << read.error().message().substr(0, 200);
  // A field from the status itself proves that the rest of the record survived the skipped value.
  EXPECT_EQ(read->events, 7u);

  // Read rather than skipped, the same value stops at the nesting limit.
  std::string as_value = std::string(kDepth, '[') + std::string(kDepth, ']');
  // There is no enclosing record this time, so 127 brackets are accepted and the 128th, at column
  // 128, is refused.
  auto refused = read_local_reply<json::Value>({200, as_value});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain().back(), "recursion limit exceeded at line 1 column 128");
}

TEST(Reply, SharedUiState) {
  // This is the part shared by the object cases, 83 characters long, without braces so that each
  // case can append its own members.
  const std::string base = R"("page":"VOICE","paused":false,"low_motion":true,"updated_at":)" + T0;
  struct Case {
    std::string body;
    std::string expected;
  };
  // The volume must fit a u8, so 300 fails at its last digit, column 97. In the null page case the
  // wrong type is reported at once, before the fields that are absent could be noticed. The four
  // nullable fields may be left out or given as null. The array form has nine of its ten positions
  // filled, and the tenth has no default to fall back on.
  const Case cases[] = {
      {"{" + base + R"(,"volume":100,"revision":3})", "ok"},
      {"{" + base + R"(,"volume":300,"revision":3})",
       "invalid value: integer `300`, expected u8 at line 1 column 97"},
      {"{" + base + R"(,"volume":1})", "missing field `revision` at line 1 column 96"},
      {R"({"page":null,"paused":false})", "invalid type: null, expected a string at line 1 column 12"},
      {"{" + base +
           R"(,"volume":1,"revision":3,"pause_until":null,"exit_request":null,"exit_requested_at":null,"last_intent":null})",
       "ok"},
      {R"(["VOICE",false,null,false,1,null,null,null,3])",
       "invalid length 9, expected struct UiState with 10 elements at line 1 column 45"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoding<api::UiState>(c.body), c.expected) << c.body;
}

TEST(Reply, VoiceSnapshot) {
  const std::string settings =
      R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv","voice":"v","speaking_rate":100,"platform":"linux"})";
  const std::string wake = R"("wake":{"backend":"none","active":false,"frames_processed":0})";
  // The tail follows the state directly and must be empty or start with a comma. The state value
  // starts at column 232, which explains the errors below: "paused" with its quotes ends at 239,
  // and after "listening" the closing brace is at 243.
  auto snapshot = [&](const std::string& state, const std::string& tail) {
    return R"({"settings":)" + settings +
           R"(,"session":{"available":false,"kind":"unconfigured"},"transcripts":[],"can_background_listen":false,)" +
           R"("state":)" + state + tail + "}";
  };
  EXPECT_EQ(decoding<api::VoiceSnapshot>(snapshot(R"("listening")", "," + wake + R"(,"new":{"x":[]})")),
            "ok");
  EXPECT_EQ(decoding<api::VoiceSnapshot>(snapshot(R"("listening")", "")),
            "missing field `wake` at line 1 column 243");
  EXPECT_EQ(decoding<api::VoiceSnapshot>(snapshot(R"("paused")", "," + wake)),
            "unknown variant `paused`, expected one of `disabled`, `muted`, `listening`, `stopped`, "
            "`unavailable` at "
            "line 1 column 239");
  // A number where a variant name belongs is refused at its first character with a syntax error,
  // not with an invalid type.
  EXPECT_EQ(decoding<api::VoiceSnapshot>(snapshot("3", "," + wake)), "expected value at line 1 column 232");
}

TEST(Reply, SnapshotRecordsWithTheirDefaults) {
  const std::string agent = R"("agent_id":"a","device_id":"local","agent_type":"opencode","available":true,)"
                            R"("authenticated":false)";
  EXPECT_EQ(decoding<std::vector<api::AgentInfo>>("[{" + agent + "}]"), "ok");
  // The runtime key is absent here, and an absent runtime means Local.
  EXPECT_EQ(read_local_reply<std::vector<api::AgentInfo>>({200, "[{" + agent + "}]"})->at(0).runtime,
            api::AgentRuntime::Local);
  // The array form may stop early too, as long as the positions left out have defaults.
  EXPECT_EQ(decoding<std::vector<api::AgentInfo>>(R"([["a","d","t",true,true]])"), "ok");
  // Absent and null differ: the default covers a missing key, while a null is read as a variant
  // name and refused.
  EXPECT_EQ(decoding<std::vector<api::AgentInfo>>("[{" + agent + R"(,"runtime":null}])"),
            "expected value at line 1 column 111");
  EXPECT_EQ(decoding<std::vector<api::AgentInfo>>("[{" + agent + R"(,"runtime":"podman"}])"),
            "unknown variant `podman`, expected `local` or `docker` at line 1 column 118");

  const std::string sent =
      R"("event_id":")" + A + R"(","message_id":")" + A + R"(","conversation_id":")" + A + R"(","pushed":0)";
  // The extracted count may be absent and is then 0, but a null is refused as not being a u64;
  // queued has no default and must be sent.
  EXPECT_EQ(decoding<api::SendMessageResponse>("{" + sent + R"(,"queued":true})"), "ok");
  EXPECT_EQ(read_local_reply<api::SendMessageResponse>({200, "{" + sent + R"(,"queued":true})"})->extracted,
            0u);
  EXPECT_EQ(decoding<api::SendMessageResponse>("{" + sent + R"(,"queued":true,"extracted":null})"),
            "invalid type: null, expected u64 at line 1 column 201");
  EXPECT_EQ(decoding<api::SendMessageResponse>("{" + sent + "}"),
            "missing field `queued` at line 1 column 171");

  const std::string summary =
      R"("id":")" + A + R"(","name":"n","platform":"linux","fingerprint":"f","status":"trusted")";
  EXPECT_EQ(
      decoding<sync::DeviceListResponse>(R"({"devices":[{)" + summary + R"(,"created_at":)" + T0 + "}]}"),
      "ok");
  // The device record is the same as above but for created_at, which shows that the field is
  // required.
  EXPECT_EQ(decoding<sync::DeviceListResponse>(R"({"devices":[{)" + summary + "}]}"),
            "missing field `created_at` at line 1 column 124");

  // Here op is free text and the counter may be negative, unlike the u32 counter inside a
  // message's hlc.
  const std::string event = R"("seq":1,"event_id":")" + A + R"(","device_id":")" + A +
                            R"(","entity_type":"message","entity_id":")" + A +
                            R"(","op":"anything","hlc_wall_ms":1,"hlc_counter":-1,"created_at":)" + T0;
  // A null payload is a value and is accepted; leaving the key out is an error.
  EXPECT_EQ(decoding<std::vector<api::StoredEvent>>("[{" + event + R"(,"payload":null}])"), "ok");
  EXPECT_EQ(decoding<std::vector<api::StoredEvent>>("[{" + event + "}]"),
            "missing field `payload` at line 1 column 271");

  std::string status = json::to_text(test::status());
  EXPECT_EQ(decoding<api::ServiceStatus>(status), "ok");
  auto negative = status;
  // The 10 is the length of the searched text, and the search relies on test::status() reporting
  // exactly 7 events.
  negative.replace(negative.find(R"("events":7)"), 10, R"("events":-7)");
  EXPECT_EQ(decoding<api::ServiceStatus>(negative),
            "invalid value: integer `-7`, expected u64 at line 1 column 109");
}

}  // namespace
}  // namespace kiv::desktop::test
