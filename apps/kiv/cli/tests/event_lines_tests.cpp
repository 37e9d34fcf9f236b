// The lines of replicated events and of the replica's messages.

#include <gtest/gtest.h>

#include "cli/event_lines.hpp"
#include "json/api.hpp"

namespace kiv::cli {
namespace {

// The expected lines show only the first eight characters of the device id, as [6f1c0b4e], while
// the entity id is shown whole.
constexpr std::string_view kDevice = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
constexpr std::string_view kEntity = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
constexpr std::string_view kConversation = "11111111-2222-4333-8444-555555555555";

// Every event gets sequence number 7, which is why the expected lines open with "#7". The event id
// is new on each call, so no expected line may depend on it.
sync::SyncEvent event(std::string entity_type, std::string payload,
                      sync::EventOp op = sync::EventOp::Append) {
  sync::SyncEvent e;
  e.seq = 7;
  e.event_id = core::new_id();
  e.device_id = *core::parse_uuid_text(kDevice);
  e.entity_type = std::move(entity_type);
  e.entity_id = *core::parse_uuid_text(kEntity);
  e.op = op;
  // The parse result is dereferenced unchecked: the payload must be valid JSON, though it need not
  // be an object ("5" is used below).
  e.payload = *json::parse_value(payload);
  return e;
}

// A message payload object with `content`, `role` and `client_time` as given (JSON texts).
std::string message(std::string content, std::string role = R"("user")",
                    std::string time = R"("2026-03-01T10:05:09+02:00")") {
  // The arguments are pasted in as JSON, so a string must bring its own quotes, and null or an
  // object can take its place. The default time, 10:05:09 at +02:00, is 08:05 in UTC, the time the
  // lines show.
  return R"({"conversation_id":")" + std::string(kConversation) + R"(","role":)" + role + R"(,"content":)" +
         content + R"(,"client_time":)" + time + "}";
}

TEST(EventLines, EachKindOfEvent) {
  const std::string entity(kEntity);
  // One character over the 400 that a line keeps; substr(1) cuts it to exactly 400, so both sides
  // of the limit are tested.
  const std::string long_text(401, 'x');
  struct Case {
    std::string what;
    sync::SyncEvent event;
    std::string line;
  };
  // Roles are padded to nine characters, the length of "assistant", and one blank follows. A
  // missing time leaves two blanks after "#7". A payload array is read by position and needs six
  // elements; with five it is unrecognised. Line breaks and tabs in the content become single
  // blanks, and the trailing blank goes.
  const Case cases[] = {
      {"generic", event("memory_item", "{}", sync::EventOp::Update), "#7 memory_item update/" + entity},
      {"case counts", event("Message", message(R"("hi")")), "#7 Message append/" + entity},
      {"message", event("message", message(R"("hello world")")), "#7 08:05 [6f1c0b4e] user      hello world"},
      {"assistant fills the column", event("message", message(R"("ok")", R"("assistant")")),
       "#7 08:05 [6f1c0b4e] assistant ok"},
      {"no time", event("message", message(R"("hi")", R"("user")", "null")), "#7  [6f1c0b4e] user      hi"},
      {"absent members",
       event("message", R"({"conversation_id":")" + std::string(kConversation) +
                            R"(","role":"tool","content":"x","later":{"a":[1]}})"),
       "#7  [6f1c0b4e] tool      x"},
      {"role as an object", event("message", message(R"("hi")", R"({"agent":null})")),
       "#7 08:05 [6f1c0b4e] agent     hi"},
      {"six-element array",
       event("message", R"([")" + std::string(kConversation) + R"(","system","a\nb\tc ",null,null,null])"),
       "#7  [6f1c0b4e] system    a b c"},
      {"five-element array",
       event("message", R"([")" + std::string(kConversation) + R"(","user","x",null,null])"),
       "#7 message " + entity + " (unrecognised payload)"},
      {"400 characters", event("message", message("\"" + long_text.substr(1) + "\"")),
       "#7 08:05 [6f1c0b4e] user      " + long_text.substr(1)},
      {"401 characters", event("message", message("\"" + long_text + "\"")),
       "#7 08:05 [6f1c0b4e] user      " + long_text.substr(1) + "…"},
      {"no role",
       event("message", R"({"conversation_id":")" + std::string(kConversation) + R"(","content":"x"})"),
       "#7 message " + entity + " (unrecognised payload)"},
      {"unknown role", event("message", message(R"("x")", R"("robot")")),
       "#7 message " + entity + " (unrecognised payload)"},
      {"bad conversation", event("message", R"({"conversation_id":"c","role":"user","content":"x"})"),
       "#7 message " + entity + " (unrecognised payload)"},
      {"bad time", event("message", message(R"("x")", R"("user")", R"("yesterday")")),
       "#7 message " + entity + " (unrecognised payload)"},
      {"not an object", event("message", "5"), "#7 message " + entity + " (unrecognised payload)"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_line(c.event), c.line) << c.what;
}

TEST(EventLines, MessagesOfTheReplica) {
  api::LocalMessage m;
  m.device_id = *core::parse_uuid_text(kDevice);
  m.role = core::MessageRole::User;
  m.content = "two\nlines\t ";
  // These seconds are 2026-03-01 08:05:09 UTC.
  m.client_time = core::UtcTime{1'772'352'309, 0};
  // Unlike event_line, message_line leaves the content as it is: its tab and last blank stay, and
  // two more blanks come before "(local)", the mark of a message without a sequence number.
  EXPECT_EQ(message_line(m), "08:05 [6f1c0b4e] user      two\nlines\t   (local)");
  m.seq = 42;
  // Without a time the line begins with the blank that would have followed it.
  m.client_time.reset();
  m.role = core::MessageRole::Assistant;
  EXPECT_EQ(message_line(m), " [6f1c0b4e] assistant two\nlines\t   (seq 42)");
}

}  // namespace
}  // namespace kiv::cli
