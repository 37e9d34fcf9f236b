// Agent tasks, states, events, queries, agents and worktrees in their JSON forms.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kiv-api/agent.hpp"

namespace kiv::api::test {
namespace {

// A state with only the plain members given: status keeps its default, which the first test sees
// written as "queued", and the optional members stay empty. Both times are equal, so a test that
// needs to tell them apart must set one itself.
AgentTaskState new_state() {
  AgentTaskState s;
  s.task_id = "t1";
  s.agent_id = "opencode";
  s.workspace = "/w";
  s.created_at = at("2026-03-01T08:05:09Z");
  s.updated_at = s.created_at;
  return s;
}

TEST(AgentTaskState, WritesOptionalMembersOnlyWithValues) {
  const std::string head = R"({"task_id":"t1","agent_id":"opencode","workspace":"/w","status":"queued",)"
                           R"("created_at":"2026-03-01T08:05:09Z","updated_at":"2026-03-01T08:05:09Z")";
  AgentTaskState s = new_state();
  EXPECT_EQ(json::to_text(s), head + "}");

  s.status = AgentTaskStatus::Completed;
  s.result = "done";
  EXPECT_EQ(json::to_text(s),
            R"({"task_id":"t1","agent_id":"opencode","workspace":"/w","status":"completed",)"
            R"("created_at":"2026-03-01T08:05:09Z","updated_at":"2026-03-01T08:05:09Z","result":"done"})");

  s.session_id = "s";
  s.worktree = "/m/t1";
  s.error = "e";
  const std::string full = json::to_text(s);
  EXPECT_EQ(full, R"({"task_id":"t1","agent_id":"opencode","workspace":"/w","status":"completed",)"
                  R"("created_at":"2026-03-01T08:05:09Z","updated_at":"2026-03-01T08:05:09Z",)"
                  R"("session_id":"s","worktree":"/m/t1","result":"done","error":"e"})");
  auto back = json::from_text<AgentTaskState>(full);
  ASSERT_TRUE(back);
  EXPECT_EQ(json::to_text(*back), full);
}

TEST(AgentTaskState, ReadsSavedText) {
  const std::string body =
      R"("task_id":"t","agent_id":"a","workspace":"/w","created_at":"2026-03-01T08:05:09Z")";
  struct Case {
    std::string text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"{" + body + R"(,"status":"running","updated_at":"2026-03-01T08:05:09Z","session_id":null,"x":[1]})",
       "ok"},
      {"{" + body + R"(,"status":"running"})", "missing field `updated_at` at line 1 column 102"},
      {"{" + body + R"(,"status":"Queued","updated_at":"2026-03-01T08:05:09Z"})",
       "status: unknown variant `Queued`, expected one of `queued`, `running`, `completed`, `failed`, "
       "`cancelled` "
       "at line 1 column 100"},
      {"{" + body + R"(,"status":"queued","updated_at":"2026-03-01T08:05:09Z"} x)",
       "trailing characters at line 1 column 139"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_refusal<AgentTaskState>(c.text), c.expected) << c.text;

  auto s = json::from_text<AgentTaskState>(
      "{" + body + R"(,"status":"running","updated_at":"2026-03-01T08:05:09Z","session_id":null})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->session_id.has_value());
  EXPECT_TRUE(is_active(s->status));
  EXPECT_FALSE(is_active(AgentTaskStatus::Cancelled));
}

TEST(AgentEvent, WritesTypeFirstThenTheKindsMembers) {
  const auto t = at("2026-03-01T08:05:09.120Z");
  struct Case {
    AgentEvent event;
    std::string_view text;
  };
  const Case cases[] = {
      {AgentStarted{"t", "opencode", t},
       R"({"type":"started","task_id":"t","agent_id":"opencode","at":"2026-03-01T08:05:09.120Z"})"},
      {AgentProgress{"t", "step", t},
       R"({"type":"progress","task_id":"t","text":"step","at":"2026-03-01T08:05:09.120Z"})"},
      {AgentFileChanged{"t", "a.rs", t},
       R"({"type":"file_changed","task_id":"t","path":"a.rs","at":"2026-03-01T08:05:09.120Z"})"},
      {AgentCompleted{"t", "ok", t},
       R"({"type":"completed","task_id":"t","summary":"ok","at":"2026-03-01T08:05:09.120Z"})"},
      {AgentFailed{"t", "boom", t},
       R"({"type":"failed","task_id":"t","error":"boom","at":"2026-03-01T08:05:09.120Z"})"},
      {AgentCancelled{"t", t}, R"({"type":"cancelled","task_id":"t","at":"2026-03-01T08:05:09.120Z"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.event), c.text);
    EXPECT_EQ(rewritten<AgentEvent>(c.text), c.text);
    EXPECT_EQ(event_task_id(c.event), "t");
    EXPECT_EQ(event_at(c.event), t);
  }
  EXPECT_EQ(event_type(cases[2].event), "file_changed");
  EXPECT_EQ(json::to_text(json::to_value(cases[1].event)),
            R"({"at":"2026-03-01T08:05:09.120Z","task_id":"t","text":"step","type":"progress"})");

  EventRecord record{7, cases[5].event};
  EXPECT_EQ(json::to_text(record),
            R"({"id":7,"event":{"type":"cancelled","task_id":"t","at":"2026-03-01T08:05:09.120Z"}})");
}

TEST(AgentEvent, ReadsStoredText) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"task_id":"t","at":"2026-03-01T08:05:09Z","type":"cancelled"})", "ok"},
      {R"({"type":"progress","task_id":"t","text":"x","path":"p","at":"2026-03-01T08:05:09Z"})", "ok"},
      {R"({"type":"paused","task_id":"t"})",
       "unknown variant `paused`, expected one of `started`, `progress`, `file_changed`, `completed`, "
       "`failed`, "
       "`cancelled` at line 1 column 16"},
      {R"({"type":"progress","task_id":"t","text":5,"at":"2026-03-01T08:05:09Z"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"progress","task_id":"t","at":"2026-03-01T08:05:09Z"})", "missing field `text`"},
      {R"({"type":"failed","task_id":"t","error":"e","at":"yesterday"})",
       "input contains invalid characters"},
      {R"({"task_id":"t"})", "missing field `type` at line 1 column 15"},
      {R"(["cancelled","t"])",
       "invalid length 1, expected struct variant AgentEvent::Cancelled with 2 elements"},
      {R"("started")",
       "invalid type: string \"started\", expected internally tagged enum AgentEvent at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<AgentEvent>(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.expected) << c.text;
  }
}

TEST(AgentTask, ReadsRequestBodies) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Reading checks shape only, so a blank task_id passes here. A null is accepted for
  // timeout_seconds and agent_id, but not for worktree, which may be left out yet must be a
  // boolean when given. The array form goes by position: with five elements the reader stops at
  // index 5, the time-out, and reports that index as the length.
  const Case cases[] = {
      {R"({"task_id":" ","workspace":"/w","instructions":"i"})", "ok"},
      {R"({"task_id":"t","workspace":"/w","instructions":"i","timeout_seconds":null,"agent_id":null})", "ok"},
      {R"({"task_id":"t","workspace":"/w","instructions":"i","worktree":null})",
       "worktree: invalid type: null, expected a boolean at line 1 column 66"},
      {R"({"task_id":"t","workspace":"/w","instructions":"i","timeout_seconds":-1})",
       "timeout_seconds: invalid value: integer `-1`, expected u64 at line 1 column 71"},
      {R"({"instructions":"i"})", "missing field `task_id` at line 1 column 20"},
      {R"({"task_id":"t","instructions":"i"})", "missing field `workspace` at line 1 column 34"},
      {R"(["t",null,null,"/w","i",null,false,null])", "ok"},
      {R"(["t",null,null,"/w","i"])",
       "invalid length 5, expected struct AgentTask with 8 elements at line 1 column 24"},
      // `worktree` has a default and is passed over; `worktree_name` after it has none.
      {R"(["t",null,null,"/w","i",null])",
       "invalid length 7, expected struct AgentTask with 8 elements at line 1 column 29"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_refusal<AgentTask>(c.text), c.expected) << c.text;

  // With worktree absent the flag reads as false, and an absent time-out stays empty and does not
  // become zero.
  auto t = json::from_text<AgentTask>(R"({"task_id":"t","workspace":"/w","instructions":"i"})");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->worktree);
  EXPECT_FALSE(t->timeout_seconds.has_value());
  // The command line's form: agent and worktree name left out, project and time-out as null.
  EXPECT_EQ(
      json::to_text(*t),
      R"({"task_id":"t","project_id":null,"workspace":"/w","instructions":"i","timeout_seconds":null,"worktree":false})");
}

TEST(EventsQuery, ReadsQueryStrings) {
  struct Case {
    std::string_view query;
    std::string_view expected;
    std::int64_t since;
    std::uint64_t limit;
  };
  // Query text is decoded before the number is read: %2B25 becomes "+25", which is a valid
  // integer, while a bare plus becomes a space and " 25" is refused. since may be negative, limit
  // may not, and zero is a valid limit that does not fall back to 50. Unknown names are passed
  // over, repeated ones refused.
  const Case cases[] = {
      {"", "ok", 0, 50},
      {"since=-3&limit=0&other=x", "ok", -3, 0},
      {"limit=%2B25", "ok", 0, 25},
      {"limit=+25", "limit: invalid digit found in string", 0, 0},
      {"limit=-1", "limit: invalid digit found in string", 0, 0},
      {"limit=", "limit: cannot parse integer from empty string", 0, 0},
      {"since=1&since=2", "duplicate field `since`", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_refusal<EventsQuery>(c.query), c.expected) << c.query;
    auto q = json::from_query<EventsQuery>(c.query);
    // Refused queries have no values to compare, so the two zeros in those rows are only fillers.
    if (!q) continue;
    EXPECT_EQ(q->since, c.since) << c.query;
    EXPECT_EQ(q->limit, c.limit) << c.query;
  }
}

TEST(AgentInfo, AgentsAndWorktreesAreWrittenWhole) {
  // The initializer goes by position: the first flag is available, the second authenticated. A
  // false flag is written and not left out.
  AgentInfo info{"opencode", std::string(kLocalDeviceId), "opencode", true, false, AgentRuntime::Docker};
  EXPECT_EQ(json::to_text(info),
            R"({"agent_id":"opencode","device_id":"local","agent_type":"opencode","available":true,)"
            R"("authenticated":false,"runtime":"docker"})");
  // An empty branch is still written, as an empty string.
  EXPECT_EQ(json::to_text(WorktreeInfo{"/r", "/m/t", ""}), R"({"repo":"/r","path":"/m/t","branch":""})");
  // The path holds single backslashes; the raw string shows them doubled by JSON escaping.
  EXPECT_EQ(json::to_text(json::to_value(WorktreeRemoved{"C:\\M\\T"})), R"({"removed":"C:\\M\\T"})");
  EXPECT_EQ(body_refusal<WorktreeRemoveRequest>("{}"), "missing field `path` at line 1 column 2");

  EXPECT_EQ(path_text("/m/t\xc3\xa9"), "/m/t\xc3\xa9");
  // Four ways to break UTF-8: a byte that can't occur in it, a lead byte without its continuation,
  // an encoded surrogate, and an overlong form of the slash. Each is refused as a whole, with no
  // replacement characters put in.
  for (std::string_view bad : {"/m/\xff", "/m/\xc3", "/m/\xed\xa0\x80", "/m/\xc0\xaf"}) {
    auto r = path_text(std::string(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
  }
}

TEST(AgentRuntime, SettingIsReadLoosely) {
  struct Case {
    std::string_view text;
    std::optional<AgentRuntime> expected;
  };
  // Surrounding white space and letter case are ignored. Host and process are further words for
  // Local, container is one for Docker. An unknown or empty setting gives no value, so the choice
  // of a default is left to the caller.
  const Case cases[] = {
      {" Host\n", AgentRuntime::Local},
      {"PROCESS", AgentRuntime::Local},
      {"local", AgentRuntime::Local},
      {"Container", AgentRuntime::Docker},
      {"docker ", AgentRuntime::Docker},
      {"podman", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_runtime_setting(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kiv::api::test
