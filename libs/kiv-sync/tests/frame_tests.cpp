// Live-channel frames: the centre's reading of client frames, the devices' writing of them, and both
// sides of server frames.

#include <gtest/gtest.h>

#include "kiv-sync/frames.hpp"

namespace kiv::sync {
namespace {

// The canonical spelling, lower case with hyphens. Other spellings of this id are read in the
// tests below and must come back written like this.
constexpr std::string_view kId = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
// Has no payload, so a push that carries it also shows the null being filled in when the frame is
// written back.
constexpr std::string_view kEvent =
    R"({"event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","entity_type":"message",)"
    R"("entity_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","op":"create","hlc_wall_ms":1,"hlc_counter":3})";

// The frame written back, so the test shows what was read; or the error text.
std::string client(std::string_view text) {
  auto f = read_client_frame(text);
  // The error here is already plain text. The "error: " prefix keeps a refusal from being mistaken
  // for a frame, whose text starts with "{".
  return f ? json::to_text(*f) : "error: " + f.error();
}

// Builds balanced empty arrays, so nested(2) is "[[]]". The depth is exact, which the recursion
// limit cases rely on.
std::string nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "[";
  for (int i = 0; i < levels; ++i) s += "]";
  return s;
}

TEST(ClientFrame, ReadsEveryVariantAndRefuses) {
  // Owned strings, because the table splices them into its rows with +.
  const std::string id(kId);
  const std::string event(kEvent);
  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns count from 1 and point at the last character read: in {"type":"Ping" the closing quote
  // of the value is column 14. In the depth case the brackets start at column 30, so the 127th
  // stands at 156 and, with the frame's object, is level 128. 2^63 still reads as an integer and
  // is out of range for i64, while 2^64 has become a floating point number and fails by type.
  // Array lengths leave out the tag, so ["pull"] has length 0, and ["pull",3] is complete because
  // limit may be absent.
  const Case cases[] = {
      // Tag anywhere, unknown members ignored whatever their value.
      {R"({"ts_ms": 5, "type": "ping"})", R"({"type":"ping","ts_ms":5})"},
      {R"({"type":"ping","ts_ms":-5,"limit":{"a":[1,{"b":null}]}})", R"({"type":"ping","ts_ms":-5})"},
      {R"({"type":"pull","since":0})", R"({"type":"pull","since":0,"limit":null})"},
      {R"({"type":"pull","since":-3,"limit":null})", R"({"type":"pull","since":-3,"limit":null})"},
      {R"({"type":"pull","since":0,"limit":0})", R"({"type":"pull","since":0,"limit":0})"},
      {R"({"type":"hello","protocol_version":7,"device_id":")" + id + R"("})",
       R"({"type":"hello","protocol_version":7,"device_id":")" + id + R"(","client_version":null})"},
      {R"({"type":"hello","protocol_version":1,"device_id":"6F1C0B4E2A524C4B9A3E0D6A1F2B3C4D","client_version":""})",
       R"({"type":"hello","protocol_version":1,"device_id":")" + id + R"(","client_version":""})"},
      {R"({"type":"hello","protocol_version":1,"device_id":"{)" + id + R"(}"})",
       R"({"type":"hello","protocol_version":1,"device_id":")" + id + R"(","client_version":null})"},
      {R"({"type":"hello","protocol_version":1,"device_id":"URN:UUID:)" + id + R"("})",
       R"({"type":"hello","protocol_version":1,"device_id":")" + id + R"(","client_version":null})"},
      {R"({"type":"push","events":[]})", R"({"type":"push","events":[]})"},
      {R"({"type":"push","events":[)" + event + "]}",
       R"({"type":"push","events":[)" + event.substr(0, event.size() - 1) + R"(,"payload":null}]})"},
      {"\n[\"applied\", 7] \r\n", R"({"type":"applied","seq":7})"},
      {R"(["pull",3])", R"({"type":"pull","since":3,"limit":null})"},
      // Faults of the tag and of the text itself carry a position.
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {R"("ping")",
       "error: invalid type: string \"ping\", expected internally tagged enum ClientFrame at line 1 column "
       "6"},
      {"5",
       "error: invalid type: integer `5`, expected internally tagged enum ClientFrame at line 1 column 1"},
      {R"({"type":"Ping","ts_ms":1})",
       "error: unknown variant `Ping`, expected one of `hello`, `pull`, `push`, `ping`, `applied` at line 1 "
       "column 14"},
      {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":"ping","type":"ping","ts_ms":1})", "error: duplicate field `type` at line 1 column 21"},
      {R"({"ts_ms":1})", "error: missing field `type` at line 1 column 11"},
      {"[]", "error: missing field `type` at line 1 column 2"},
      {R"({"type":"ping","ts_ms":1} x)", "error: trailing characters at line 1 column 27"},
      {R"({"type":"ping","ts_ms":1}{})", "error: trailing characters at line 1 column 26"},
      {R"({"type":"ping","ts_ms":1,"x":[1,}})", "error: expected value at line 1 column 33"},
      // 127 levels counting the frame's own object read; the 128th is refused.
      {R"({"type":"ping","ts_ms":1,"x":)" + nested(126) + "}", R"({"type":"ping","ts_ms":1})"},
      {R"({"type":"ping","ts_ms":1,"x":)" + nested(127) + "}",
       "error: recursion limit exceeded at line 1 column 156"},
      // Member faults carry none.
      {R"({"type":"ping"})", "error: missing field `ts_ms`"},
      {R"({"type":"hello"})", "error: missing field `protocol_version`"},
      {R"({"type":"hello","protocol_version":1})", "error: missing field `device_id`"},
      {R"({"type":"pull","limit":5})", "error: missing field `since`"},
      {R"({"type":"applied","seq":1,"seq":2})", "error: duplicate field `seq`"},
      {R"({"type":"ping","ts_ms":5.0})", "error: invalid type: floating point `5.0`, expected i64"},
      {R"({"type":"ping","ts_ms":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"ping","ts_ms":18446744073709551616})",
       "error: invalid type: floating point `18446744073709552000.0`, expected i64"},
      {R"({"type":"ping","ts_ms":"5"})", "error: invalid type: string \"5\", expected i64"},
      {R"({"type":"pull","since":0,"limit":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"pull","since":0,"limit":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"hello","protocol_version":null,"device_id":")" + id + R"("})",
       "error: invalid type: unit value, expected u32"},
      {R"({"type":"hello","protocol_version":1,"device_id":null})",
       "error: invalid type: unit value, expected a formatted UUID string"},
      {R"({"type":"hello","protocol_version":1,"device_id":"abc"})",
       "error: UUID parsing failed: invalid length: found 3"},
      {R"({"type":"hello","protocol_version":1,"device_id":")" + id + R"(","client_version":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"push","events":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"type":"push","events":[{"event_id":"x"}]})",
       "error: UUID parsing failed: invalid character: found `x` at 1"},
      {R"({"type":"push"})", "error: missing field `events`"},
      {R"(["pull"])", "error: invalid length 0, expected struct variant ClientFrame::Pull with 2 elements"},
      {R"(["hello",1])",
       "error: invalid length 1, expected struct variant ClientFrame::Hello with 3 elements"},
      {R"(["ping",1,2])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["pull",1,2,3])", "error: invalid length 3, expected 2 elements in sequence"},
  };
  // Compares the whole text, so a change in wording, position or member order fails the row;
  // EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(client(c.text), c.expected) << c.text;
}

TEST(ClientFrame, BadFrameMessage) {
  // A known tag with its one member missing, which gives a short error text without a position.
  auto f = read_client_frame(R"({"type":"ping"})");
  ASSERT_FALSE(f);
  // The reader's text is kept whole after the fixed lead-in, so the client learns which member was
  // at fault.
  EXPECT_EQ(bad_frame_message(f.error()), "could not parse frame: missing field `ts_ms`");
  // bad_frame_error is given the raw error text, not the result of bad_frame_message; the lead-in
  // appears once in the frame it builds.
  EXPECT_EQ(
      json::to_text(bad_frame_error(f.error())),
      R"({"type":"error","code":"bad_frame","message":"could not parse frame: missing field `ts_ms`"})");
}

TEST(ClientFrame, TheCentreServesTheVersionsFromTheOldestToTheCurrent) {
  // Versions are judged apart from reading: a hello with protocol_version 7 reads as a frame in
  // the table above, and protocol_accepted decides on the number alone.
  EXPECT_FALSE(protocol_accepted(kOldestProtocolVersion - 1));
  // Both ends of the range are included. Because the bounds come from the constants, the test
  // follows them when a version is added or retired.
  for (auto v = kOldestProtocolVersion; v <= kProtocolVersion; ++v) EXPECT_TRUE(protocol_accepted(v)) << v;
  EXPECT_FALSE(protocol_accepted(kProtocolVersion + 1));
}

TEST(ClientFrame, DevicesWriteTagFirst) {
  auto id = core::parse_uuid_text(kId);
  // Stops here on a failed parse, since the id is dereferenced in the next statement.
  ASSERT_TRUE(id);
  // The struct is wrapped in ClientFrame, the type whose text carries the tag; the members follow
  // in a fixed order that the comparison pins down.
  EXPECT_EQ(json::to_text(ClientFrame(ClientHello{1, *id, "0.1.0"})),
            R"({"type":"hello","protocol_version":1,"device_id":")" + std::string(kId) +
                R"(","client_version":"0.1.0"})");
  EXPECT_EQ(json::to_text(ClientFrame(ClientPing{1'700'000'000'123})),
            R"({"type":"ping","ts_ms":1700000000123})");
  // A negative cursor is written as it stands, matching the reader, which accepts a since of -3.
  EXPECT_EQ(json::to_text(ClientFrame(ClientPull{-1, 50})), R"({"type":"pull","since":-1,"limit":50})");
  EXPECT_EQ(json::to_text(ClientFrame(ClientApplied{9})), R"({"type":"applied","seq":9})");
}

// Seconds since the Unix epoch and nanoseconds: 1781511621 is 2026-06-15T08:20:21Z, and
// 125,000,000 ns is the .125 in the expected texts. A nonzero fraction shows that it is not lost
// on the way.
const core::UtcTime kTime{1'781'511'621, 125'000'000};

// Writes each server frame and reads the text back, so the centre's writer and the devices' reader
// are held to the same form.
TEST(ServerFrame, CentreWritesMembersInOrder) {
  auto id = *core::parse_uuid_text(kId);
  struct Case {
    ServerFrame frame;
    std::string expected;
  };
  const std::string i(kId);
  // Optional members are written as null when empty, not left out, as stop_reason and reason show.
  // The last five rows go through the helpers that build error frames: the code is fixed by the
  // helper, and the argument goes into the message, so protocol_mismatch_error(2) names version 2
  // as the client's and lagged_error(17) gives the number of dropped updates. An ErrorKind brings
  // its own lead-in, such as "invalid input: ".
  const Case cases[] = {
      {ServerWelcome{id, id, id, 1, kTime, 42, true, "maintenance"},
       R"({"type":"welcome","session_id":")" + i + R"(","device_id":")" + i + R"(","user_id":")" + i +
           R"(","protocol_version":1,"server_time":"2026-06-15T08:20:21.125Z","next_seq":42,"stop_active":true,)"
           R"("stop_reason":"maintenance"})"},
      {ServerWelcome{id, id, id, 1, kTime, 0, false, std::nullopt},
       R"({"type":"welcome","session_id":")" + i + R"(","device_id":")" + i + R"(","user_id":")" + i +
           R"(","protocol_version":1,"server_time":"2026-06-15T08:20:21.125Z","next_seq":0,"stop_active":false,)"
           R"("stop_reason":null})"},
      {ServerEvents{{}, 5}, R"({"type":"events","events":[],"next_seq":5})"},
      {ServerAck{3, 1, 99}, R"({"type":"ack","accepted":3,"duplicates":1,"next_seq":99})"},
      {ServerPong{-5, kTime}, R"({"type":"pong","ts_ms":-5,"server_time":"2026-06-15T08:20:21.125Z"})"},
      {ServerStop{StopScope::Global, true, "fire"},
       R"({"type":"stop","scope":"global","active":true,"reason":"fire"})"},
      {ServerStop{StopScope::Local, false, std::nullopt},
       R"({"type":"stop","scope":"local","active":false,"reason":null})"},
      {protocol_mismatch_error(2),
       R"({"type":"error","code":"protocol_mismatch","message":"this server speaks protocol 1, client sent 2"})"},
      {session_revoked_error(),
       R"({"type":"error","code":"session_revoked","message":"session is no longer valid"})"},
      {pull_failed_error(core::ErrorKind::invalid_input("bad cursor")),
       R"({"type":"error","code":"pull_failed","message":"invalid input: bad cursor"})"},
      {push_failed_error(core::ErrorKind::payload_too_large("too many events")),
       R"({"type":"error","code":"push_failed","message":"payload too large: too many events"})"},
      {lagged_error(17),
       R"({"type":"error","code":"lagged","message":"17 updates were dropped; pull from your cursor"})"},
  };
  for (const auto& c : cases) {
    const std::string text = json::to_text(c.frame);
    EXPECT_EQ(text, c.expected);
    // Devices read back what the centre writes.
    auto back = json::from_text<ServerFrame>(text);
    // Ends the test on a refusal, because back is dereferenced in the next statement.
    ASSERT_TRUE(back) << back.error().text();
    // Compares texts, not frames: writing what was read must give the same characters, so a member
    // lost or changed in reading shows up here.
    EXPECT_EQ(json::to_text(*back), text);
  }
}

TEST(ServerFrame, DeviceReaderRefusals) {
  const std::string i(kId);
  // Holds no tag, no braces and neither stop member, so the rows can put the tag first or last and
  // vary stop_active and stop_reason.
  const std::string welcome_members =
      R"("session_id":")" + i + R"(","device_id":")" + i + R"(","user_id":")" + i +
      R"(","protocol_version":1,"server_time":"2026-06-15T08:20:21Z","next_seq":0)";
  // Asks for the error with its path, yet member faults in the table come out without one: a bad
  // scope gives just "unknown variant", where a NewEvent read on its own would put "op: " in
  // front.
  auto server = [](std::string_view text) {
    auto f = json::from_text<ServerFrame>(text);
    return f ? json::to_text(*f) : "error: " + f.error().with_path();
  };
  struct Case {
    std::string text;
    std::string expected;  // "ok" when it reads
  };
  // In object form stop_reason and reason may be absent, but stop_active and scope may not. Array
  // form is stricter: ["stop","local",true] has length 2 and is refused, and the reason must be
  // given as null. Tag faults carry a position and member faults do not, even deep inside an
  // events list, where a missing created_at is reported without saying which event lacked it. For
  // a repeated tag, column 22 is the closing quote of the second "type" key.
  const Case cases[] = {
      {"{" + welcome_members + R"(,"stop_active":false,"extra":1,"type":"welcome"})", "ok"},
      {R"({"type":"welcome",)" + welcome_members + R"(,"stop_active":true,"stop_reason":null})", "ok"},
      {R"({"type":"welcome",)" + welcome_members + "}", "error: missing field `stop_active`"},
      {R"({"type":"stop","active":true})", "error: missing field `scope`"},
      {R"({"type":"stop","scope":"Global","active":true})",
       "error: unknown variant `Global`, expected `local` or `global`"},
      {R"({"type":"stop","scope":"local","active":true})", "ok"},
      {R"({"type":"nope"})",
       "error: unknown variant `nope`, expected one of `welcome`, `events`, `ack`, `pong`, `stop`, `error` "
       "at line 1 "
       "column 14"},
      {R"({"code":"x","message":"y"})", "error: missing field `type` at line 1 column 26"},
      {R"({"type":"error","type":"error"})", "error: duplicate field `type` at line 1 column 22"},
      {R"(["ack"])", "error: invalid length 0, expected struct variant ServerFrame::Ack with 3 elements"},
      {R"(["stop","local",true])",
       "error: invalid length 2, expected struct variant ServerFrame::Stop with 3 elements"},
      {R"(["stop","local",true,null])", "ok"},
      {"7",
       "error: invalid type: integer `7`, expected internally tagged enum ServerFrame at line 1 column 1"},
      {R"({"type":"events","events":[],"next_seq":3})", "ok"},
      {R"({"type":"events","events":[{"event_id":")" + i + R"(","seq":7,"device_id":")" + i +
           R"(","entity_type":"file","entity_id":")" + i +
           R"(","op":"update","hlc_wall_ms":1,"hlc_counter":0,"payload":null}],"next_seq":7})",
       "error: missing field `created_at`"},
      {R"({"type":"pong","ts_ms":1,"server_time":"2026-06-15T08:20:21Z"} x)",
       "error: trailing characters at line 1 column 64"},
  };
  for (const auto& c : cases) {
    std::string got = server(c.text);
    if (c.expected == "ok") {
      // A row marked "ok" checks just that the frame was read; what is written back is covered by
      // the round trip in the test above.
      EXPECT_FALSE(got.starts_with("error")) << c.text << " → " << got;
    } else {
      // Refusals are compared in full, so a position that appears or goes missing fails the row.
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace kiv::sync
