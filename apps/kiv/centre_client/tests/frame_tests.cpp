// The frames the service writes and its reading of the centre's frames.

#include <gtest/gtest.h>

#include "centre_client/frames.hpp"

namespace kiv::centre_client {
namespace {

constexpr std::string_view kId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

TEST(LiveFrames, HelloAndPingAreCompactWithTypeFirst) {
  // Unlike the push body, whose members are sorted, a frame keeps its declared order, so
  // "protocol_version" stands before "device_id".
  EXPECT_EQ(hello_frame(*core::parse_uuid_text(kId)),
            std::string(R"({"type":"hello","protocol_version":1,"device_id":")") + std::string(kId) +
                R"(","client_version":"0.1.0"})");
  // The timestamp is larger than 32 bits can hold and must come out digit for digit.
  EXPECT_EQ(ping_frame(1767225600123), R"({"type":"ping","ts_ms":1767225600123})");
}

// Builds a welcome without "type" and "stop_active", which the caller adds through `extra`. That
// text must begin with a comma, because it follows "next_seq":12 directly.
std::string welcome(std::string_view extra) {
  return std::string(R"({"session_id":")") + std::string(kId) + R"(","device_id":")" + std::string(kId) +
         R"(","user_id":")" + std::string(kId) +
         R"(","protocol_version":7,"server_time":"2026-03-01T10:00:00Z",)" + R"("next_seq":12)" +
         std::string(extra) + "}";
}

TEST(LiveFrames, ServerFramesReadWholeOrNotAtAll) {
  // Type last, unknown members and a missing optional reason are all fine.
  auto w = read_server_frame(welcome(R"(,"stop_active":true,"more":{"x":[1]},"type":"welcome")") + "  \n");
  ASSERT_TRUE(w) << w.error().joined();
  // The welcome names protocol version 7 while hello sends 1, and it still reads: the reader does
  // not compare versions.
  const auto& hello = std::get<sync::ServerWelcome>(*w);
  EXPECT_EQ(hello.next_seq, 12);
  EXPECT_TRUE(hello.stop_active);
  EXPECT_FALSE(hello.stop_reason);

  auto events = read_server_frame(R"({"type":"events","events":[],"next_seq":4})");
  ASSERT_TRUE(events);
  EXPECT_TRUE(std::get<sync::ServerEvents>(*events).events.empty());

  // Lacks "created_at" only, so the refusal below shows that a fault inside one event rejects the
  // whole frame.
  const std::string event_without_created_at =
      std::string(R"({"event_id":")") + std::string(kId) + R"(","seq":1,"device_id":")" + std::string(kId) +
      R"(","entity_type":"x","entity_id":")" + std::string(kId) +
      R"(","op":"create","hlc_wall_ms":1,"hlc_counter":0,"payload":null})";
  struct Case {
    std::string text;
    std::string_view fault;  // the start of the reader's message
  };
  // "hello" is refused because it is a frame the device sends, not one it receives. The pong is
  // complete in itself and fails only for the "x" after it, whereas the white space after the
  // welcome above was accepted.
  const Case refused[] = {
      {welcome(R"(,"type":"welcome")"), "missing field `stop_active`"},
      {R"({"type":"stop","active":true})", "missing field `scope`"},
      {R"({"type":"stop","scope":"device","active":true})", "unknown variant `device`"},
      {R"({"type":"hello","x":1})",
       "unknown variant `hello`, expected one of `welcome`, `events`, `ack`, `pong`, `stop`, `error`"},
      {R"({"code":"x","message":"y"})", "missing field `type`"},
      {R"({"type":"error","type":"error","code":"x","message":"y"})", "duplicate field `type`"},
      {R"({"type":"events","events":[)" + event_without_created_at + R"(],"next_seq":1})",
       "missing field `created_at`"},
      {R"({"type":"pong","ts_ms":1,"server_time":"2026-03-01T10:00:00Z"} x)", "trailing characters"},
  };
  for (const auto& c : refused) {
    auto r = read_server_frame(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), "malformed server frame");
    ASSERT_EQ(r.error().chain().size(), 2u);
    // Only the start is compared, as the reader's message may go on after it, for example with a
    // position.
    EXPECT_TRUE(r.error().chain()[1].starts_with(c.fault)) << r.error().chain()[1];
  }
}

}  // namespace
}  // namespace kiv::centre_client
