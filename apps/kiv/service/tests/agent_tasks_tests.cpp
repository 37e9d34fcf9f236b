// Agent tasks over the running binary with the fake opencode: start, list, read, cancel, the stored
// events and their live stream, and task worktrees in real git repositories.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_service.hpp"
#include "json/api.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-home/session.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"
#include "testing/fake_centre.hpp"
#include "testing/git_repos.hpp"

namespace kiv::service::test {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OpenReply;
using Status = api::AgentTaskStatus;

// Every "/" and " " of a task id percent-encoded, for a path segment.
std::string segment(std::string_view id) {
  // Just '/' and ' ' are encoded, so an id with another reserved character, such as '?' or '%',
  // would need a case here. "c/1 x" becomes "c%2F1%20x".
  std::string out;
  for (char c : id) {
    if (c == '/')
      out += "%2F";
    else if (c == ' ')
      out += "%20";
    else
      out.push_back(c);
  }
  return out;
}

std::string event_type(const api::EventRecord& record) {
  return std::string(api::event_type(record.event));
}

// Gives a task's history as type names, so a test can compare the whole order with one literal
// list and see an extra or missing event at once.
std::vector<std::string> types(const std::vector<api::EventRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(event_type(r));
  return out;
}

// Ids stand in for whole records when two event lists are compared: equal id lists mean the same
// events, none twice and none missing.
std::vector<std::int64_t> ids(const std::vector<api::EventRecord>& records) {
  std::vector<std::int64_t> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// The server-sent events of a stream body, in order, as records read from their data lines; each
// frame's bytes are checked against the form "event: agent", "id: N", "data: JSON", empty line.
std::vector<api::EventRecord> frames(std::string_view body) {
  std::vector<api::EventRecord> out;
  while (true) {
    auto end = body.find("\n\n");
    // A last frame whose empty line has not arrived yet is left out, so this can be called again
    // and again on a body that is still growing.
    if (end == std::string_view::npos) break;
    auto frame = body.substr(0, end);
    // Moves the view only; `frame` still points into the same characters and stays valid.
    body.remove_prefix(end + 2);
    if (frame.empty() || frame == ":") continue;  // a keep-alive
    auto data = frame.find("\ndata: ");
    EXPECT_NE(data, std::string_view::npos) << frame;
    // 7 is the length of "\ndata: ", so the text begins right at the JSON.
    auto record = json::from_text<api::EventRecord>(frame.substr(data + 7));
    EXPECT_TRUE(record) << frame;
    if (!record) break;
    // The frame is rebuilt from the parsed record and compared as a whole. This catches an id line
    // that differs from the id inside the JSON, and JSON that is not written the way json::to_text
    // writes it.
    EXPECT_EQ(frame, "event: agent\nid: " + std::to_string(record->id) + "\ndata: " + json::to_text(*record));
    out.push_back(std::move(*record));
  }
  return out;
}

// A predicate for read_until: true once a complete frame of one of the three ending types is in
// the body. It parses the whole body at each call, so the checks in frames() run each time too.
bool has_final_event(const std::string& body) {
  auto seen = frames(body);
  return std::any_of(seen.begin(), seen.end(), [](const auto& r) {
    auto type = event_type(r);
    return type == "completed" || type == "failed" || type == "cancelled";
  });
}

// Fixture for task tests: SetUp installs the fake agent but does not start the service. A test can
// therefore change the home first (remove install.json, save a session, pick a runtime) and then
// call start_service(). The helpers wrap the task routes, and those that wait do so by polling.
class AgentTasks : public AgentService {
 protected:
  void SetUp() override { install(); }

  // The default shortens the keep-alive to 300 ms, so tests that wait for silence end quickly.
  // Passing {} gives an empty list, not this default, and leaves the service on its own interval.
  void start_service(std::vector<std::string> env = {"KIV_AGENT_STREAM_KEEPALIVE_MS=300"}) {
    start(std::move(env));
  }

  // The parts are pasted into the JSON unescaped: `id` and `instructions` must already be valid
  // JSON string content, and `more` must begin with its comma, as in `,"timeout_seconds":0`. An
  // empty `workspace` means the fake one, which is in no git repository.
  std::string task_json(const std::string& id, const std::string& instructions, const std::string& more = "",
                        std::string workspace = "") const {
    if (workspace.empty()) workspace = fake_.workspace().string();
    return R"({"task_id":")" + id + R"(","workspace":")" + workspace + R"(","instructions":")" +
           instructions + "\"" + more + "}";
  }
  HttpReply post_task(const std::string& body) const { return call("POST", "/v1/agents/tasks", body); }
  // Starts the task and gives its first record.
  api::AgentTaskState start_task(const std::string& body) const {
    auto reply = post_task(body);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    auto state = json::from_text<api::AgentTaskState>(reply.body);
    EXPECT_TRUE(state) << reply.body;
    // An unreadable reply has already been recorded as a failure; the empty record lets the test
    // run on to its other checks.
    return state ? *state : api::AgentTaskState{};
  }
  // Gives nothing for a status other than 200 as well as for an unreadable body, so tests also use
  // it to show that a refused start left no record.
  std::optional<api::AgentTaskState> task(const std::string& id) const {
    auto reply = call("GET", "/v1/agents/tasks/" + segment(id));
    if (reply.status != 200) return std::nullopt;
    auto state = json::from_text<api::AgentTaskState>(reply.body);
    return state ? std::optional(*state) : std::nullopt;
  }
  // Polls the record until it has `status`. A task that ends in another status is waited for until
  // the time limit, then the last record seen goes into the failure message and is returned.
  api::AgentTaskState finished(const std::string& id, Status status) const {
    std::optional<api::AgentTaskState> seen;
    EXPECT_TRUE(eventually([&] {
      seen = task(id);
      return seen && seen->status == status;
    })) << (seen ? json::to_text(*seen) : "no record");
    return seen.value_or(api::AgentTaskState{});
  }
  // One page of stored events. `query` brings its own "?", and without one the route's default
  // limit applies.
  std::vector<api::EventRecord> events(const std::string& id, const std::string& query = "") const {
    auto reply = call("GET", "/v1/agents/tasks/" + segment(id) + "/events" + query);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    auto records = json::from_text<std::vector<api::EventRecord>>(reply.body);
    EXPECT_TRUE(records) << reply.body;
    return records ? *records : std::vector<api::EventRecord>{};
  }
  // The task's events once its last one is stored, page by page.
  std::vector<api::EventRecord> final_events(
      const std::string& id, std::string_view last,
      std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    // Kept across polls, so each poll asks just for what came after the last id seen.
    std::vector<api::EventRecord> seen;
    EXPECT_TRUE(eventually(
        [&] {
          // Reads on until a page comes back empty. This ends because `since` leaves out the event
          // it names; 4,001 events would take five pages and then an empty one.
          for (bool more = true; more;) {
            auto page = events(id, "?limit=1000&since=" + std::to_string(seen.empty() ? 0 : seen.back().id));
            more = !page.empty();
            seen.insert(seen.end(), page.begin(), page.end());
          }
          // The wanted type must be the very last event stored; one that followed it would keep
          // this false and fail the wait.
          return !seen.empty() && event_type(seen.back()) == last;
        },
        limit))
        << id;
    return seen;
  }
  // Opens the live stream and hands it over on the heap, so that a test can hold several at once
  // and read each at its own time with read_until.
  std::unique_ptr<OpenReply> stream(const std::string& id, const std::string& query = "") const {
    return std::make_unique<OpenReply>(
        port_, request_text("GET", "/v1/agents/tasks/" + segment(id) + "/events/stream" + query, auth()));
  }
  // 500 is the most the list route gives, so the count is exact only below that. An unreadable
  // list counts as 0.
  std::size_t task_count() const {
    auto listed =
        json::from_text<std::vector<api::AgentTaskState>>(call("GET", "/v1/agents/tasks?limit=500").body);
    return listed ? listed->size() : 0;
  }
};

TEST_F(AgentTasks, StartReplyIdsAndRefusals) {
  start_service();
  auto reply = post_task(task_json("t1", "quiet"));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  // Fields without a value are left out of the JSON altogether, not written as null.
  for (const char* absent : {"session_id", "result", "error", "worktree"}) {
    EXPECT_EQ(reply.body.find(absent), std::string::npos) << reply.body;
  }
  auto first = json::from_text<api::AgentTaskState>(reply.body).value();
  // The reply shows the record as it was first made, before the run has touched it: still queued,
  // with both times equal.
  EXPECT_EQ(first.status, Status::Queued);
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.agent_id, "opencode");
  EXPECT_EQ(first.workspace, fake_.workspace().string());

  // `\\t` reaches the service as the JSON escape for a tab, so this id is blank. A blank id is
  // replaced by a generated one of 32 lowercase hex digits.
  auto generated = start_task(task_json(" \\t", "quiet"));
  EXPECT_EQ(generated.task_id.size(), 32u);
  EXPECT_EQ(generated.task_id.find_first_not_of("0123456789abcdef"), std::string::npos) << generated.task_id;
  // An id with something besides blanks is kept exactly, outer spaces included, and is found again
  // under "%20a%20".
  EXPECT_EQ(start_task(task_json(" a ", "quiet")).task_id, " a ");
  EXPECT_EQ(finished(" a ", Status::Completed).task_id, " a ");

  const std::pair<std::string, std::string> refused[] = {
      {task_json("t1", "quiet"), R"({"error":"task t1 already exists"})"},
      {task_json("t9", "quiet", R"(,"agent_id":"other")"), R"({"error":"unknown agent other"})"},
  };
  for (const auto& [body, error] : refused) {
    auto answer = post_task(body);
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body, error);
  }
  // Counted after the two refusals above, so the comparison is about the three malformed requests
  // below.
  const auto before = task_count();
  // Three different refusals: well-formed JSON without the workspace gives 422, JSON that is cut
  // off gives 400, and a good body without a content type gives 415. The last one goes through
  // http() because call() would add the header.
  EXPECT_EQ(post_task(R"({"task_id":"t9","instructions":"quiet"})").status, 422u);
  EXPECT_EQ(post_task(R"({"task_id":"t9",)").status, 400u);
  EXPECT_EQ(http(port_, "POST", "/v1/agents/tasks", auth(), task_json("t9", "quiet")).status, 415u);
  EXPECT_EQ(task_count(), before) << "refused bodies write nothing";
  // Every refused request but the duplicate used the id t9, so one lookup covers them all.
  EXPECT_FALSE(task("t9"));
}

TEST_F(AgentTasks, NoAgentInstalled) {
  // Just the record of the installation goes; SetUp has put the fake program in place. The service
  // must refuse on the missing record, before any task is stored.
  fs::remove(install_file());
  start_service();
  auto reply = post_task(task_json("t1", "quiet"));
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, R"({"error":"no agent installed; run `kiv agent-install` first"})");
  EXPECT_FALSE(task("t1"));
}

// Of several starts with one task id at once, exactly one runs.
TEST_F(AgentTasks, ConcurrentStartsOfOneId) {
  start_service();
  constexpr int kStarts = 8;
  std::vector<HttpReply> replies(kStarts);
  std::vector<std::thread> threads;
  // Holds the threads back until all eight are up, so that their requests overlap instead of
  // running one after another.
  std::atomic<int> ready{0};
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kStarts) std::this_thread::yield();
      // Each thread writes its own element of a vector that is already full size, so no lock is
      // needed.
      replies[i] = post_task(task_json("same", "quiet"));
    });
  }
  for (auto& t : threads) t.join();
  int started = 0;
  for (const auto& r : replies) {
    if (r.status == 200) {
      ++started;
    } else {
      EXPECT_EQ(r.status, 500u);
      EXPECT_EQ(r.body, R"({"error":"task same already exists"})");
    }
  }
  EXPECT_EQ(started, 1);
  auto seen = final_events("same", "completed");
  // A second run under the same id would show as a second "started" among these events, even if
  // the replies looked right.
  EXPECT_EQ(types(seen), (std::vector<std::string>{"started", "completed"}));
}

TEST_F(AgentTasks, EventOrderOfEachEnding) {
  start_service();
  start_task(task_json("ok", "progress"));
  auto ok = final_events("ok", "completed");
  EXPECT_EQ(types(ok), (std::vector<std::string>{"started", "progress", "progress", "progress", "completed"}))
      << "no file_changed outside git";
  auto done = finished("ok", Status::Completed);
  // The outcome is stored twice, in the last event and in the record, and both must tell the same.
  EXPECT_EQ(done.result, std::get<api::AgentCompleted>(ok.back().event).summary);
  EXPECT_EQ(done.session_id, "ses_last");
  EXPECT_FALSE(done.error);
  EXPECT_TRUE(std::is_sorted(ok.begin(), ok.end(), [](auto& a, auto& b) { return a.id < b.id; }));

  start_task(task_json("bad", "exit3"));
  // A limit of 0 seconds is taken as a real limit, not as "none": the hanging task fails at once
  // and the message says 0-second.
  start_task(task_json("slow", "hang", R"(,"timeout_seconds":0)"));
  for (const auto& [id, error] :
       {std::pair<std::string, std::string>{"bad", "OpenCode exited with status exit code: 3"},
        {"slow", "task exceeded its 0-second timeout"}}) {
    // The event and the record are waited for separately, as each is read by its own request.
    auto seen = final_events(id, "failed");
    EXPECT_EQ(seen.front().event.index(), 0u) << id;
    EXPECT_EQ(std::get<api::AgentFailed>(seen.back().event).error, error) << id;
    auto record = finished(id, Status::Failed);
    EXPECT_EQ(record.error, error);
    EXPECT_FALSE(record.result);
  }
}

TEST_F(AgentTasks, CancelStopsTheRunAndNothingFollows) {
  start_service();
  // The id has a slash and a space on purpose, so every route used here must decode its path
  // segment.
  start_task(task_json("c/1 x", "hang"));
  const std::string path = "/v1/agents/tasks/" + segment("c/1 x") + "/cancel";
  // Once it has printed, its process is surely running.
  ASSERT_TRUE(eventually([&] { return events("c/1 x").size() == 2; }));
  auto first = call("POST", path);
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, "true");
  auto record = finished("c/1 x", Status::Cancelled);
  EXPECT_EQ(record.error, "cancelled by user");
  // The process started by the agent's own process must end as well, not just the direct child. It
  // is polled because the end may come shortly after the record says cancelled.
  EXPECT_TRUE(eventually([&] { return !testing::alive(fake_.grandchild()); }));

  // Cancelling a task that has already ended is no error; it answers false and changes nothing.
  EXPECT_EQ(call("POST", path).body, "false");
  // The runner saw the cancel: it adds no event and no record after the cancel route's, also by the
  // time the service has stopped (its stop waits for the runners) and started again.
  service_->signal(SIGINT);
  // The first service must be gone before the next one starts, since a home admits one service at
  // a time.
  ASSERT_EQ(service_->wait(), 0) << service_->err();
  start_service();
  EXPECT_EQ(types(events("c/1 x")), (std::vector<std::string>{"started", "progress", "cancelled"}));
  auto still = task("c/1 x");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, Status::Cancelled);
  // An unchanged time shows that nothing saved the record again, neither the runner on its way out
  // nor the new service at its start.
  EXPECT_EQ(still->updated_at, record.updated_at);

  auto unknown = call("POST", "/v1/agents/tasks/nope/cancel");
  EXPECT_EQ(unknown.status, 500u);
  EXPECT_EQ(unknown.body, R"({"error":"unknown task nope"})");
  // For an unknown task the reading routes answer 404, unlike cancel, which answers 500 with the
  // id in its message. The stream must refuse too, not open and stay silent.
  for (const char* route : {"", "/events", "/events/stream"}) {
    auto missing = call("GET", std::string("/v1/agents/tasks/nope") + route);
    EXPECT_EQ(missing.status, 404u) << route;
    EXPECT_EQ(missing.body, R"({"error":"unknown task"})") << route;
  }
}

// The emergency stop, once the centre confirms it, cancels what runs and refuses new tasks until it is
// lifted; by the route and by the control phrase alike.
TEST_F(AgentTasks, TheEmergencyStopCancelsTasksAndRefusesNewOnes) {
  testing::FakeCentre centre({{"POST", "/v1/control/stop"}, {"DELETE", "/v1/control/stop"}});
  // Stands for the centre's confirmation: a POST is answered with the stop on, a DELETE with it
  // off.
  centre.answer([](const testing::Seen& seen) {
    return testing::Canned{200, json::to_text(json::Value{{"global_stop", seen.method == "POST"},
                                                          {"updated_at", "2026-03-01T10:00:00Z"}})};
  });
  // The session lasts an hour from now, so it cannot run out during the test. It is saved before
  // the service starts.
  auto expires = core::now_utc();
  expires.seconds += 3600;
  ASSERT_TRUE(
      home::save_session(home(), home::Session{centre.url(), "session-token", expires, std::nullopt}));
  start_service();

  struct Case {
    const char* what;
    std::string method, target, body;
  };
  const Case engage[] = {
      {"the stop route", "POST", "/v1/control/stop", R"({"scope":"global"})"},
      {"the control phrase", "POST", "/v1/ui/command", R"({"text":"stop everything"})"},
  };
  int n = 0;
  for (const auto& c : engage) {
    const auto id = "s" + std::to_string(++n);
    start_task(task_json(id, "hang"));
    ASSERT_TRUE(eventually([&] { return events(id).size() == 2; })) << c.what;
    // Kept in a variable, so the check after the stop is about this round's process whatever runs
    // later.
    const pid_t grandchild = fake_.grandchild();
    auto engaged = call(c.method, c.target, c.body);
    ASSERT_EQ(engaged.status, 200u) << c.what << ": " << engaged.body;

    auto record = finished(id, Status::Cancelled);
    EXPECT_EQ(record.error, "cancelled by the global stop") << c.what;
    auto seen = final_events(id, "cancelled");
    // Unlike a cancel by the user, the stop adds a progress event with its reason before
    // "cancelled", which makes four events instead of three.
    ASSERT_EQ(types(seen), (std::vector<std::string>{"started", "progress", "progress", "cancelled"}))
        << c.what;
    EXPECT_EQ(std::get<api::AgentProgress>(seen[2].event).text, "cancelled by the global stop") << c.what;
    EXPECT_TRUE(eventually([&] { return !testing::alive(grandchild); })) << c.what;

    // The refusal is a 409 and comes before anything is stored, as the lookup after it shows.
    auto refused = post_task(task_json(id + "-later", "quiet"));
    EXPECT_EQ(refused.status, 409u) << c.what;
    EXPECT_EQ(refused.body, R"({"error":"global stop is active; agent tasks are disabled"})") << c.what;
    EXPECT_FALSE(task(id + "-later")) << c.what;

    // Lifting the stop lets tasks run again, and also clears the way for the next case, whose
    // first task would otherwise be refused.
    ASSERT_EQ(call("DELETE", "/v1/control/stop").status, 200u);
    start_task(task_json(id + "-after", "quiet"));
    finished(id + "-after", Status::Completed);
  }

  // A stop right on a start: the task is stopped whether its process is up yet or not.
  for (int round = 0; round < 5; ++round) {
    const auto id = "r" + std::to_string(round);
    // Forgets the process of the round before. With its old number still there, the check below
    // could pass on a process that ended long ago.
    std::filesystem::remove(fake_.state("grandchild"));
    // There is deliberately no wait between the start and the stop, so the stop may arrive before
    // or after the process is up.
    start_task(task_json(id, "hang"));
    ASSERT_EQ(call("POST", "/v1/control/stop", R"({"scope":"global"})").status, 200u);
    EXPECT_EQ(finished(id, Status::Cancelled).error, "cancelled by the global stop") << id;
    // Just the last event is fixed here; how many come before it depends on how far the run had
    // got.
    EXPECT_EQ(types(final_events(id, "cancelled")).back(), "cancelled") << id;
    const pid_t grandchild = fake_.grandchild();
    // No number means the stop came before the process was up, and then there is nothing to wait
    // for.
    if (grandchild > 0) EXPECT_TRUE(eventually([&] { return !testing::alive(grandchild); })) << id;
    ASSERT_EQ(call("DELETE", "/v1/control/stop").status, 200u);
  }
}

TEST_F(AgentTasks, ListLimitsAndOrder) {
  start_service();
  {
    // The records are written straight into the service's database, which is far quicker than
    // running 501 tasks. The inner scope closes this connection before the first request.
    auto db = replica::open_local_db(replica::db_path(home())).value();
    for (int i = 0; i < 501; ++i) {
      api::AgentTaskState t;
      t.task_id = "t" + std::to_string(i);
      t.agent_id = "opencode";
      // One second between tasks makes the order certain: t0 is the oldest and t500 the newest.
      // 501 records are one more than the route ever lists.
      t.created_at = t.updated_at = core::UtcTime{1'800'000'000 + i, 0};
      ASSERT_TRUE(replica::save_agent_task(db, t));
    }
  }
  // Without a limit 50 are given, a limit above 500 is cut to 500 without an error, and 0 gives an
  // empty list.
  const std::pair<std::string, std::size_t> cases[] = {{"", 50}, {"?limit=1000", 500}, {"?limit=0", 0}};
  for (const auto& [query, count] : cases) {
    auto listed =
        json::from_text<std::vector<api::AgentTaskState>>(call("GET", "/v1/agents/tasks" + query).body);
    ASSERT_TRUE(listed) << query;
    EXPECT_EQ(listed->size(), count) << query;
    if (!listed->empty()) {
      EXPECT_EQ(listed->front().task_id, "t500") << "newest first";
    }
  }
  EXPECT_EQ(call("GET", "/v1/agents/tasks?limit=x").status, 400u);
}

TEST_F(AgentTasks, StreamBytesFiltersAndKeepAlive) {
  start_service();
  // Two tasks with the same output, so a stream that failed to filter by task would show the other
  // one's events.
  start_task(task_json("s1", "progress"));
  start_task(task_json("s2", "progress"));
  auto stored = final_events("s1", "completed");
  // With both tasks ended, whatever the streams below send comes from storage and the bytes can be
  // compared exactly.
  final_events("s2", "completed");

  auto listing = call("GET", "/v1/agents/tasks/s1/events");
  std::string items;
  for (const auto& r : stored) items += (items.empty() ? "" : ",") + json::to_text(r);
  EXPECT_EQ(listing.body, "[" + items + "]") << "the stream's data lines are the listing's items";

  auto whole = stream("s1");
  // The stream stays open after the task's last event, so the first keep-alive is the sign that
  // all stored events have been sent.
  ASSERT_TRUE(whole->read_until([](const std::string& body) { return body.ends_with(":\n\n"); },
                                std::chrono::seconds(5)));
  EXPECT_EQ(whole->status(), 200u);
  EXPECT_EQ(whole->header("Content-Type"), "text/event-stream");
  EXPECT_EQ(whole->header("Cache-Control"), "no-cache");
  std::string want;
  for (const auto& r : stored) {
    want += "event: agent\nid: " + std::to_string(r.id) + "\ndata: " + json::to_text(r) + "\n\n";
  }
  EXPECT_EQ(whole->body(), want + ":\n\n") << "only this task's events, then a keep-alive";
  // Silence again: keep-alives go on.
  ASSERT_TRUE(whole->read_until([&](const std::string& body) { return body == want + ":\n\n:\n\n"; },
                                std::chrono::seconds(5)));

  // `since` leaves out the event it names. The task has five events, so starting after the second
  // gives the last three.
  auto after = stream("s1", "?since=" + std::to_string(stored[1].id));
  ASSERT_TRUE(after->read_until(has_final_event, std::chrono::seconds(5)));
  EXPECT_EQ(ids(frames(after->body())), ids(std::vector<api::EventRecord>(stored.begin() + 2, stored.end())));

  // Starting after the last event leaves nothing to send, so the first bytes are a keep-alive.
  auto none = stream("s1", "?since=" + std::to_string(stored.back().id));
  ASSERT_TRUE(
      none->read_until([](const std::string& body) { return !body.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(none->body(), ":\n\n");
  // A parameter given twice is refused; neither value is picked.
  EXPECT_EQ(call("GET", "/v1/agents/tasks/s1/events/stream?since=1&since=2").status, 400u);
}

// Streams opened while their task emits get its stored events and then the live ones: each event
// once, none missing, in order.
TEST_F(AgentTasks, StoredThenLiveWhileEmitting) {
  start_service();
  for (int round = 0; round < 3; ++round) {
    const auto id = "live" + std::to_string(round);
    start_task(task_json(id, "paced 120"));
    std::vector<std::unique_ptr<OpenReply>> streams;
    for (int i = 0; i < 4; ++i) {
      // The limit is above the number of events of this task, so the stored part is not cut short
      // and the full comparison below holds.
      streams.push_back(stream(id, "?limit=1000"));
      // Spreads the openings over the run, at about 0, 0, 40 and 120 ms, so the change from stored
      // to live events falls at different points.
      std::this_thread::sleep_for(std::chrono::milliseconds(40 * i));
    }
    auto stored = final_events(id, "completed");
    ASSERT_GT(stored.size(), 100u);
    for (std::size_t i = 0; i < streams.size(); ++i) {
      ASSERT_TRUE(streams[i]->read_until(has_final_event, std::chrono::seconds(10))) << round << "/" << i;
      // Equal lists are the strict check: an event sent both as stored and as live, or lost
      // between the two, would make them differ.
      EXPECT_EQ(ids(frames(streams[i]->body())), ids(stored)) << round << "/" << i;
    }
  }
  // limit 0: live events only; a second task's events are not among them.
  start_task(task_json("late", "paced 30"));
  auto live = stream("late", "?limit=0");
  start_task(task_json("other", "paced 30"));
  // The wait for the end of "late" comes before reading its stream, so the whole list of stored
  // ids is there to compare with.
  const auto stored = ids(final_events("late", "completed"));
  ASSERT_TRUE(live->read_until(has_final_event, std::chrono::seconds(10)));
  auto seen = ids(frames(live->body()));
  ASSERT_FALSE(seen.empty());
  // A subset is all that can be asked: events stored before the stream was open are not sent with
  // limit 0. std::includes needs both lists in rising order.
  EXPECT_TRUE(std::includes(stored.begin(), stored.end(), seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), stored.back());
}

// Lines written at once reach streams set up before and during the burst in order and each at most
// once, ending with the final event; the stored part is every stored event from the first on.
TEST_F(AgentTasks, BurstReachesStreamsInOrderOnce) {
  start_service();
  // A plain text search, as parsing thousands of frames again at each read would be slow. Quotes
  // inside an agent's text are escaped in JSON, so its output cannot look like this.
  auto completed = [](const std::string& body) {
    return body.find(R"("type":"completed")") != std::string::npos;
  };
  for (int round = 0; round < 3; ++round) {
    const auto id = "burst" + std::to_string(round);
    start_task(task_json(id, "lines 4000"));
    std::vector<std::unique_ptr<OpenReply>> streams;
    for (int i = 0; i < 4; ++i) streams.push_back(stream(id, "?limit=1000"));
    std::vector<api::EventRecord> stored;
    ASSERT_TRUE(eventually([&] {
      // One page per poll, each starting after the last id held, until the final event is among
      // them.
      auto page = events(id, "?limit=1000&since=" + std::to_string(stored.empty() ? 0 : stored.back().id));
      stored.insert(stored.end(), page.begin(), page.end());
      return !stored.empty() && event_type(stored.back()) == "completed";
    }));
    ASSERT_GT(stored.size(), 4000u);
    for (std::size_t i = 0; i < streams.size(); ++i) {
      ASSERT_TRUE(streams[i]->read_until(completed, std::chrono::seconds(20))) << round << "/" << i;
      auto seen = frames(streams[i]->body());
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(event_type(seen.back()), "completed") << round << "/" << i;
      // With `<=` as the comparison, is_sorted also rejects equal neighbours: ids 5, 5 fail just
      // as 6, 5 do. A repeated event is therefore caught here.
      EXPECT_TRUE(
          std::is_sorted(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.id <= b.id; }))
          << "strictly rising ids " << round << "/" << i;
      auto seen_ids = ids(seen);
      auto stored_ids = ids(stored);
      // In a burst a slow stream may skip events, so its ids need only be among the stored ones.
      EXPECT_TRUE(std::includes(stored_ids.begin(), stored_ids.end(), seen_ids.begin(), seen_ids.end()));
      EXPECT_EQ(seen_ids.front(), stored_ids.front()) << round << "/" << i;
      // Falling behind is allowed and is printed, not failed, so a run's output shows how much was
      // skipped.
      if (seen.size() < stored.size()) {
        std::printf("stream %d/%zu fell behind and skipped %zu of %zu events\n", round, i,
                    stored.size() - seen.size(), stored.size());
      }
    }
  }
}

TEST_F(AgentTasks, KeepAliveAfterFifteenSecondsOfSilence) {
  // The empty list leaves the keep-alive setting out, so this measures the service's own interval
  // of 15 seconds.
  start_service({});
  start_task(task_json("k", "quiet"));
  auto stored = final_events("k", "completed");
  auto open = stream("k");
  ASSERT_TRUE(open->read_until([&](const std::string& body) { return frames(body).size() == stored.size(); },
                               std::chrono::seconds(5)));
  // The clock starts once all stored events have been read, from where the stream is silent.
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(open->read_until([](const std::string& body) { return body.ends_with(":\n\n"); },
                               std::chrono::seconds(20)));
  auto took = std::chrono::steady_clock::now() - begun;
  // The bounds leave half a second below 15, as the last event was sent a little before the clock
  // began, and one and a half above for a busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(14'500));
  EXPECT_LT(took, std::chrono::milliseconds(16'500));
}

TEST_F(AgentTasks, ServiceStopsWithATaskRunning) {
  start_service();
  start_task(task_json("h", "hang"));
  ASSERT_TRUE(eventually([&] { return events("h").size() == 2; }));
  // A reader is still attached when the service is told to stop; neither it nor the hanging task
  // may hold up the exit.
  auto open = stream("h");
  ASSERT_TRUE(open->read_until([](const std::string& body) { return frames(body).size() == 2; },
                               std::chrono::seconds(5)));
  service_->signal(SIGINT);
  EXPECT_EQ(service_->wait(), 0) << service_->err();
  // The exit has been checked here. Without a service TearDown has nothing left to signal or wait
  // for.
  service_.reset();
  EXPECT_TRUE(eventually([&] { return !testing::alive(fake_.grandchild()); }));
}

// A service killed with tasks running leaves their processes and containers behind; its next start
// ends them and marks the tasks failed, saying why.
TEST_F(AgentTasks, AKilledServiceLeavesNothingRunningOnceItStartsAgain) {
  const std::string why = "the service stopped while the task ran";
  for (const std::string runtime : {"local", "docker"}) {
    // Chooses how the agent is run; written before the start so that this round's service finds
    // it.
    testing::write_file(home() / "agents" / "runtime", runtime + "\n");
    const auto id = "k-" + runtime;
    start_service();
    start_task(task_json(id, "hang"));
    ASSERT_TRUE(eventually([&] { return events(id).size() == 2 && fake_.grandchild() > 0; })) << runtime;
    const pid_t grandchild = fake_.grandchild();
    // SIGKILL cannot be caught, so the service gets no chance to stop its task or to mark it.
    service_->signal(SIGKILL);
    // Collects the dead process; its exit code is not checked, since a killed process does not
    // exit with 0.
    service_->wait();
    service_.reset();
    // Makes sure there is something left over. If the process had died with the service, the check
    // after the restart would prove nothing.
    EXPECT_TRUE(testing::alive(grandchild)) << runtime << ": the killed service left it running";

    start_service();
    EXPECT_TRUE(eventually([&] { return !testing::alive(grandchild); })) << runtime;
    auto record = finished(id, Status::Failed);
    EXPECT_EQ(record.error, why) << runtime;
    auto seen = final_events(id, "failed");
    EXPECT_EQ(std::get<api::AgentFailed>(seen.back().event).error, why) << runtime;
    if (runtime == "docker") {
      // The container of that run, by the name recorded with it.
      std::string name;
      for (const auto& call : fake_.docker_calls()) {
        // The size check comes first because shorter docker calls have no fourth argument. The
        // name carries a further part after the task id, so just its beginning can be compared.
        if (call.size() > 3 && call[0] == "run" && call[3].starts_with("kiv-opencode-" + id + "-"))
          name = call[3];
      }
      ASSERT_FALSE(name.empty());
      const std::vector<std::string> removal{"rm", "-f", name};
      // The calls are read anew at each poll, as the removal may be recorded after the task is
      // already marked failed.
      EXPECT_TRUE(eventually([&] {
        auto calls = fake_.docker_calls();
        return std::find(calls.begin(), calls.end(), removal) != calls.end();
      }));
    }
    // Stopped here and not left to TearDown, which would see just the last round's service.
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(), 0) << service_->err();
    service_.reset();
    // Without this the next round would see the old number, find it above 0 and go on before its
    // own process is up.
    std::filesystem::remove(fake_.state("grandchild"));
  }
}

// One service per home: a second one, on another port, refuses to start and touches nothing; the
// first one's task goes on.
TEST_F(AgentTasks, ASecondServiceOnTheSameHomeExitsAndTheFirstGoesOn) {
  start_service();
  start_task(task_json("h", "hang"));
  ASSERT_TRUE(eventually([&] { return events("h").size() == 2 && fake_.grandchild() > 0; }));
  // The second service gets its own directory, so its output does not mix with that of the first.
  const auto out = fake_.dir() / "second";
  fs::create_directories(out);
  // The environment is built by hand because start() would replace the service, port and token
  // that the checks below still need.
  auto env = service_env(home());
  env.push_back("PATH=" + fake_.bin().string() + ":/usr/bin:/bin");
  // Port 0 lets the system choose a free one, so the refusal must come from the shared home and
  // not from a port already in use.
  ServiceProcess second({"--bind", "127.0.0.1:0", "--no-watch"}, env, out);
  EXPECT_EQ(second.wait(), 1) << second.out();
  EXPECT_TRUE(second.err().starts_with("Error: another kiv-service is running on " + home().string() +
                                       " (process " + std::to_string(service_->pid()) + ")\n"))
      << second.err();
  EXPECT_EQ(second.out(), "");

  EXPECT_TRUE(testing::alive(fake_.grandchild()));
  auto still = task("h");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, Status::Running);
  EXPECT_EQ(types(events("h")), (std::vector<std::string>{"started", "progress"}));
  // A cancel that answers true shows that the first service still controls its task, not merely
  // that the record says running.
  EXPECT_EQ(call("POST", "/v1/agents/tasks/h/cancel").body, "true");
  EXPECT_EQ(finished("h", Status::Cancelled).error, "cancelled by user");
}

// Adds a real git repository to the task fixture. Worktrees are made under the service's home,
// away from that repository, so tests can check both places.
class TaskWorktrees : public AgentTasks {
 protected:
  void SetUp() override {
    AgentTasks::SetUp();
    testing::make_repo(repo());
  }
  fs::path repo() const { return fake_.dir() / "repo"; }
  // Must name the directory where the service puts its worktrees, as the expected paths are built
  // from it.
  fs::path root() const { return home() / "agents" / "opencode" / "workspaces"; }
  std::string worktree_task(const std::string& id, const std::string& more = "") const {
    return task_json(id, "write", R"(,"worktree":true)" + more, repo().string());
  }
  std::vector<api::WorktreeInfo> worktrees() const {
    auto reply = call("GET", "/v1/worktrees");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    auto listed = json::from_text<std::vector<api::WorktreeInfo>>(reply.body);
    EXPECT_TRUE(listed) << reply.body;
    return listed ? *listed : std::vector<api::WorktreeInfo>{};
  }
};

TEST_F(TaskWorktrees, RunInAWorktreeListAndRemove) {
  start_service();
  EXPECT_EQ(call("GET", "/v1/worktrees").body, "[]");
  // The reply to the start already names the worktree, and `workspace` is that directory too, not
  // the repository that was asked for.
  auto made = start_task(worktree_task("wt1"));
  const auto dir = (root() / "wt1").string();
  EXPECT_EQ(made.worktree, dir);
  EXPECT_EQ(made.workspace, dir);
  auto seen = final_events("wt1", "completed");
  ASSERT_GE(seen.size(), 2u);
  // File changes are told after the agent's own output and just before the final event, hence the
  // last but one.
  auto changed = seen[seen.size() - 2];
  ASSERT_EQ(event_type(changed), "file_changed");
  EXPECT_EQ(std::get<api::AgentFileChanged>(changed.event).path, "changed.txt");
  EXPECT_TRUE(fs::exists(root() / "wt1" / "changed.txt"));
  // The change must stay in the worktree; the user's own checkout is left alone.
  EXPECT_FALSE(fs::exists(repo() / "changed.txt"));
  EXPECT_EQ(testing::git_in(dir, {"rev-parse", "--abbrev-ref", "HEAD"}).out, "kiv/agent-wt1");

  // The name given sets the branch, in lower case and with a dash for the space: "Zeta Fix"
  // becomes kiv/agent-zeta-fix. The directory still takes the task id.
  start_task(worktree_task("a-task", R"(,"worktree_name":"Zeta Fix")"));
  final_events("a-task", "completed");
  auto listed = worktrees();
  ASSERT_EQ(listed.size(), 2u);
  // The list is in order of path, so a-task comes before wt1 though it was made later. By branch
  // the order would be the reverse.
  EXPECT_EQ(listed[0].path, (root() / "a-task").string());
  EXPECT_EQ(listed[0].branch, "kiv/agent-zeta-fix");
  EXPECT_EQ(listed[1].path, dir);
  EXPECT_EQ(listed[1].repo, repo().string());

  auto outside = call("POST", "/v1/worktrees/remove", R"({"path":")" + repo().string() + R"("})");
  EXPECT_EQ(outside.status, 500u);
  EXPECT_EQ(outside.body, R"({"error":"worktree is not managed by Kiv"})");
  // A slash at the end is accepted, and the reply repeats the path just as it was sent.
  auto removed = call("POST", "/v1/worktrees/remove", R"({"path":")" + dir + R"(/"})");
  EXPECT_EQ(removed.status, 200u) << removed.body;
  EXPECT_EQ(removed.body, R"({"removed":")" + dir + R"(/"})");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(worktrees().size(), 1u);
  // Removal takes the worktree's branch along with its directory; the other task's branch stays.
  EXPECT_EQ(testing::branches(repo()), (std::vector<std::string>{"kiv/agent-zeta-fix", "main"}));
}

// Removal deletes the branch the worktree was made on, never the one checked out in it now.
TEST_F(TaskWorktrees, RemovalKeepsABranchOfTheUsers) {
  start_service();
  start_task(worktree_task("wt1"));
  final_events("wt1", "completed");
  const auto dir = root() / "wt1";
  // A branch the agent or the user switched the worktree to, with a commit of its own.
  for (std::vector<std::string> args : {std::vector<std::string>{"checkout", "-q", "-b", "release-1.2"},
                                        {"add", "changed.txt"},
                                        {"commit", "-q", "-m", "unmerged work"}}) {
    ASSERT_EQ(testing::git_in(dir, args).code, 0);
  }
  // The commit is noted now, because the directory is gone by the time the branch is checked.
  const auto work = testing::git_in(dir, {"rev-parse", "HEAD"}).out;
  auto listed = worktrees();
  ASSERT_EQ(listed.size(), 1u);
  // The list shows the branch checked out at this moment, which is no longer the one the worktree
  // was made on.
  EXPECT_EQ(listed[0].branch, "release-1.2");

  auto removed = call("POST", "/v1/worktrees/remove", R"({"path":")" + dir.string() + R"("})");
  EXPECT_EQ(removed.status, 200u) << removed.body;
  EXPECT_FALSE(fs::exists(dir));
  // kiv/agent-wt1 is deleted although it was not checked out, while the user's branch stays, still
  // at its commit.
  EXPECT_EQ(testing::branches(repo()), (std::vector<std::string>{"main", "release-1.2"}));
  EXPECT_EQ(testing::git_in(repo(), {"rev-parse", "release-1.2"}).out, work);
}

// The resident memory of the process, and its peak, in KiB.
std::pair<long, long> resident_kib(pid_t pid) {
  const auto status = read_file("/proc/" + std::to_string(pid) + "/status");
  // Finds one "Name:   number kB" line. std::stol skips the blanks and stops at the unit, so
  // "VmRSS:  5120 kB" gives 5120; a name that is absent gives -1.
  auto field = [&](const std::string& name) {
    auto at = status.find(name + ":");
    return at == std::string::npos ? -1L : std::stol(status.substr(at + name.size() + 1));
  };
  return {field("VmRSS"), field("VmHWM")};
}

// An agent that makes 100,000 files: the task's events name the first ones and count the rest, and
// the service holds no more of them than it names (its peak memory is measured, but not under the
// address sanitizer, whose own bookkeeping dwarfs it).
TEST_F(TaskWorktrees, AnAgentThatMakesAHundredThousandFiles) {
  start_service();
  // Measured with the service up and no task run yet, so the difference below is what the task
  // added.
  const auto before = resident_kib(service_->pid()).first;
  start_task(task_json("many", "files 100000", "", repo().string()));
  auto seen = final_events("many", "completed", std::chrono::seconds(60));
  // The peak is compared, not the present size, because memory taken for a moment and given back
  // would not show in the latter.
  const auto [after, peak] = resident_kib(service_->pid());
#if !defined(__SANITIZE_ADDRESS__)
  // Held whole, the 100,000 paths and git's output of them took some 14 MiB more than this.
  EXPECT_LT(peak - before, 10 * 1024)
      << "KiB: " << before << " before, peak " << peak << ", " << after << " after";
#endif
  std::vector<std::string> named;
  for (const auto& r : seen) {
    if (auto* changed = std::get_if<api::AgentFileChanged>(&r.event)) named.push_back(changed->path);
  }
  // 1,000 files are named, and the other 99,000 appear just as a count in one progress event.
  ASSERT_EQ(named.size(), 1000u);
  EXPECT_EQ(named.front(), "f000001");
  // The numbers have leading zeros, so the order by name is also the order by number and the named
  // files are f000001 to f001000.
  EXPECT_EQ(named.back(), "f001000");
  ASSERT_GE(seen.size(), 2u);
  auto* more = std::get_if<api::AgentProgress>(&seen[seen.size() - 2].event);
  ASSERT_TRUE(more) << event_type(seen[seen.size() - 2]);
  EXPECT_EQ(more->text, "99000 more changed files not listed");
  EXPECT_EQ(finished("many", Status::Completed).result, "made");
}

TEST_F(TaskWorktrees, RefusedStartsMakeNothing) {
  start_service();
  // Takes the branch kiv/agent-same, so that the later start with the same name fails in git
  // itself.
  ASSERT_EQ(start_task(worktree_task("first", R"(,"worktree_name":"same")")).status, Status::Queued);
  const auto gone = (fake_.dir() / "gone").string();
  const std::pair<std::string, std::string> cases[] = {
      {worktree_task("a/b"), "task id is not a single path component: a/b"},
      {task_json("m1", "write", R"(,"worktree":true)", gone), "workspace does not exist: " + gone},
      {worktree_task("second", R"(,"worktree_name":"same")"),
       "could not create worktree for task second: git worktree add -b kiv/agent-same " +
           (root() / "second").string() + " HEAD failed: "},
  };
  for (const auto& [body, error] : cases) {
    auto reply = post_task(body);
    EXPECT_EQ(reply.status, 500u);
    // Just the beginning is compared, as git's own words follow in the third case.
    EXPECT_TRUE(reply.body.starts_with(R"({"error":")" + error)) << reply.body;
  }
  for (const char* id : {"a/b", "m1", "second"}) EXPECT_FALSE(task(id)) << id;
  // The id a/b is refused before a directory for its first part could be made.
  EXPECT_FALSE(fs::exists(root() / "a"));
  final_events("first", "completed");
  // The one worktree is that of "first"; the failed start left none behind.
  EXPECT_EQ(worktrees().size(), 1u);

  // A workspace in no repository: the task runs in it, without a worktree.
  auto plain = start_task(task_json("p1", "write", R"(,"worktree":true)"));
  EXPECT_FALSE(plain.worktree);
  EXPECT_EQ(plain.workspace, fake_.workspace().string());
  // The agent writes its file here too, but outside a repository no file_changed event is stored.
  EXPECT_EQ(types(final_events("p1", "completed")),
            (std::vector<std::string>{"started", "progress", "completed"}));
}

}  // namespace
}  // namespace kiv::service::test
