// What the agent commands read from the service and print of it: the event records as read (list
// replies and stream data lines), the runtime word, the event texts, and task ids in paths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "json/api.hpp"

namespace kiv::cli {
namespace {

// One object member with no comma on either side, so each row decides where it stands among the
// others.
constexpr std::string_view kAt = R"("at":"2026-03-01T08:00:00Z")";

// Folds both results of a read into one string, so that a table row can expect a record or a
// refusal alike. A progress event with id 3 and the text "step 2" gives "#3 step 2"; a refusal
// gives "error: " and the reader's message.
std::string outcome(std::string_view text) {
  auto record = json::from_text<api::EventRecord>(text);
  if (!record) return "error: " + record.error().message;
  return "#" + std::to_string(record->id) + " " + describe_agent_event(record->event);
}

TEST(AgentRecords, EventsReadAsTheServiceWritesThemAndRefuseTheRest) {
  // Wraps the members in a record whose id is 3, which is why accepted rows built with it begin
  // with "#3".
  const auto event = [](std::string members) { return R"({"id":3,"event":{)" + members + "}}"; };
  const std::string at(kAt);
  struct Case {
    std::string text;
    std::string expected;
  };
  // The type may stand before or after the other members, and unknown members are skipped even
  // when they hold nested values. An event may also be an array whose first element is the type:
  // ["completed","t1"] leaves 1 of the 3 elements the variant needs, hence "invalid length 1". In
  // the rows about the id, 9223372036854775808 is 2^63, one above the largest i64. Their event is
  // {}, which would itself be refused for its missing type, so they also show that the fault in
  // the id is reported first.
  const std::vector<Case> cases = {
      {event(R"("type":"progress","task_id":"t1","text":"step 2",)" + at), "#3 step 2"},
      {event(R"("task_id":"t1","text":"step 2",)" + at + R"(,"type":"progress")"), "#3 step 2"},
      {event(R"("task_id":"t1",)" + at), "error: missing field `type`"},
      {event(R"("type":"paused","task_id":"t1",)" + at),
       "error: unknown variant `paused`, expected one of `started`, `progress`, `file_changed`, `completed`, "
       "`failed`, `cancelled`"},
      {event(R"("type":"Started","task_id":"t1",)" + at),
       "error: unknown variant `Started`, expected one of `started`, `progress`, `file_changed`, "
       "`completed`, "
       "`failed`, `cancelled`"},
      {event(R"("type":3,"task_id":"t1",)" + at),
       "error: invalid type: integer `3`, expected variant identifier"},
      {event(R"("type":"cancelled","task_id":"t1")"), "error: missing field `at`"},
      {event(R"("type":"failed","task_id":"t1",)" + at), "error: missing field `error`"},
      {event(R"("type":"started",)" + at), "error: missing field `task_id`"},
      {event(R"("type":"failed","task_id":"t1","error":null,)" + at),
       "error: invalid type: unit value, expected a string"},
      {event(R"("type":"progress","task_id":"t1","text":"x","extra":{"a":[1]},"summary":"no",)" + at),
       "#3 x"},
      {event(R"("type":"started","task_id":"t1","task_id":"t2","agent_id":"opencode",)" + at),
       "error: duplicate field `task_id`"},
      {R"({"id":3,"event":["completed","t1","done","2026-03-01T08:00:00Z"]})", "#3 done"},
      {R"({"id":3,"event":["completed","t1"]})",
       "error: invalid length 1, expected struct variant AgentEvent::Completed with 3 elements"},
      {R"({"id":3,"event":[]})", "error: missing field `type`"},
      {R"({"id":3,"event":"started"})",
       "error: invalid type: string \"started\", expected internally tagged enum AgentEvent"},
      // The record around the event.
      {R"([8,{"type":"cancelled","task_id":"t",)" + at + "}]", "#8 cancelled"},
      {R"({"event":{"type":"cancelled","task_id":"t",)" + at + R"(},"id":-1,"more":true})", "#-1 cancelled"},
      {R"({"id":7})", "error: missing field `event`"},
      {R"({"event":{"type":"cancelled","task_id":"t",)" + at + "}}", "error: missing field `id`"},
      {R"({"id":9223372036854775808,"event":{}})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":1.5,"event":{}})", "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"id":1,"id":2,"event":{}})", "error: duplicate field `id`"},
  };
  // The input is printed on a mismatch because the rows have no names; EXPECT lets the remaining
  // rows run.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// A runtime is read from a bare word or from an object with that word as its key and null as its
// value. Words are matched with their case, so "Docker" is refused.
TEST(AgentRecords, RuntimeWords) {
  struct Case {
    std::string text;
    std::string expected;
  };
  for (const Case& c :
       {Case{R"("docker")", "docker"}, Case{R"({"docker":null})", "docker"}, Case{R"("local")", "local"},
        Case{R"("Docker")", "unknown variant `Docker`, expected `local` or `docker`"}}) {
    auto read = json::from_text<api::AgentRuntime>(c.text);
    // The word read and the refusal's message go through the same comparison; here the message has
    // no "error: " before it.
    EXPECT_EQ(read ? std::string(json::enum_text(*read)) : read.error().message, c.expected) << c.text;
  }
}

TEST(AgentRecords, EventTexts) {
  // One zero time serves for all the events, since no expected text contains a time.
  const core::UtcTime at{};
  struct Case {
    api::AgentEvent event;
    std::string text;
  };
  // Text from the agent comes out unchanged, line feed included; only the started, changed and
  // failed events put words of their own before it.
  const std::vector<Case> cases = {
      {api::AgentStarted{"t", "opencode", at}, "started on opencode"},
      {api::AgentProgress{"t", "two\nlines", at}, "two\nlines"},
      {api::AgentFileChanged{"t", "src/lib.rs", at}, "changed src/lib.rs"},
      {api::AgentCompleted{"t", "all done", at}, "all done"},
      {api::AgentFailed{"t", "boom", at}, "failed: boom"},
      {api::AgentCancelled{"t", at}, "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_agent_event(c.event), c.text);
}

// An id must not add or remove path segments. A slash is therefore written as %2F, and an id that
// is exactly "." or ".." has its dots encoded, because URL handling resolves such segments away.
// In "../../x" the dots can stay once the slashes are encoded, and "..." has no special meaning.
// An empty id leaves an empty segment, seen as two slashes in a row.
TEST(AgentRecords, TaskIdsStayOneSegment) {
  struct Case {
    std::string id;
    std::string path;
  };
  for (const Case& c : {
           Case{"0f5c2a4e-3d44-4a70-9b0e-0d3c8ad7e2f1",
                "/v1/agents/tasks/0f5c2a4e-3d44-4a70-9b0e-0d3c8ad7e2f1/cancel"},
           Case{"../../x", "/v1/agents/tasks/..%2F..%2Fx/cancel"},
           Case{"..", "/v1/agents/tasks/%2E%2E/cancel"},
           Case{".", "/v1/agents/tasks/%2E/cancel"},
           Case{"...", "/v1/agents/tasks/.../cancel"},
           Case{"a b?c#d", "/v1/agents/tasks/a%20b%3Fc%23d/cancel"},
           Case{"", "/v1/agents/tasks//cancel"},
       })
    EXPECT_EQ(task_path(c.id, "/cancel"), c.path) << c.id;
}

}  // namespace
}  // namespace kiv::cli
