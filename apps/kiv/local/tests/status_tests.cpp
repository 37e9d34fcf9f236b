// Gathering the status from the saved files, the replica and the runtime status.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "helpers.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "local/routes/status.hpp"
#include "replica/agents.hpp"
#include "replica/events.hpp"
#include "replica/outbox.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {
namespace {

namespace fs = std::filesystem;

using test::at;
using test::must;

// Writes known identity, session, replica and runtime values, then checks what
// build_service_status makes of them. The helpers save the files under home_, and the tests open
// the replica through db() on the same home, so the status is gathered from what was really
// stored. The tests also fix which faults are tolerated: a broken identity only leaves its fields
// empty, while a broken session or replica fails the whole call. One test runs requests on several
// threads against a writer to check how fresh the shared readings are.
class Status : public test::Home {
 protected:
  void save_identity(std::optional<core::Uuid> device_id) {
    home::Identity id{
        "c2VjcmV0", "Desk", "linux", device_id, std::nullopt, std::nullopt, at("2026-01-01T00:00:00Z")};
    must(home::save_identity(home_, id));
  }
  // Only the expiry varies between tests. The server stays the same, so a test can tell an expired
  // session from a missing one.
  void save_session(core::UtcTime expires_at) {
    must(home::save_session(home_, home::Session{"https://centre.example", "tok", expires_at, std::nullopt}));
  }
  // Only the id, status and update time matter to these tests. The update time decides which tasks
  // count as the newest.
  static api::AgentTaskState task(std::string id, api::AgentTaskStatus status, core::UtcTime updated) {
    api::AgentTaskState t;
    t.task_id = std::move(id);
    t.agent_id = "opencode";
    t.workspace = "/w";
    t.status = status;
    t.created_at = updated;
    t.updated_at = updated;
    return t;
  }
};

TEST_F(Status, FreshHome) {
  // With the database file removed, the call has to create it again, as the exists check below
  // confirms.
  fs::remove(replica::db_path(home_));
  auto s = must(test::run(build_service_status(state_)));
  EXPECT_EQ(s.home, home_.string());
  EXPECT_FALSE(s.device_name || s.device_id || s.server || s.last_sync || s.last_error);
  EXPECT_FALSE(s.session_active || s.stop_active);
  // The counts are unsigned, so their small sum is zero only when each of them is.
  EXPECT_EQ(s.events + s.queued + s.agents + s.active_tasks, 0u);
  EXPECT_EQ(s.cursor, 0);
  EXPECT_TRUE(fs::exists(replica::db_path(home_)));
  // A second reading gives the same text, so creating the replica on the first call left no trace
  // in the answer.
  EXPECT_EQ(json::to_text(s), json::to_text(must(test::run(build_service_status(state_)))));
}

TEST_F(Status, PopulatedHome) {
  auto device = core::new_id();
  save_identity(device);
  auto ahead = core::now_utc();
  ahead.seconds += 3600;
  save_session(ahead);
  {
    // The connection lives only in this block, so it is closed before the status is gathered.
    auto db = this->db();
    for (int i = 0; i < 2; ++i) {
      sync::NewEvent e{core::new_id(), "message", core::new_id(), sync::EventOp::Create,
                       10 + i,         0,         json::Value()};
      must(replica::queue_event(db, e));
    }
    // An event from the centre goes into the log and not the outbox, so it makes events 1 while
    // the two queued above make queued 2.
    sync::SyncEvent remote{core::new_id(),
                           7,
                           core::new_id(),
                           "task",
                           core::new_id(),
                           sync::EventOp::Signal,
                           5,
                           0,
                           json::Value::object(),
                           at("2026-01-01T00:00:00Z")};
    must(replica::apply_remote_events(db, std::span(&remote, 1)));
    must(replica::save_cursor(db, 7));
    // Queued and running tasks count as active and completed ones do not, so a, b and c give 2.
    must(replica::save_agent_task(db, task("a", api::AgentTaskStatus::Queued, at("2026-01-01T00:00:01Z"))));
    must(replica::save_agent_task(db, task("b", api::AgentTaskStatus::Running, at("2026-01-01T00:00:02Z"))));
    must(
        replica::save_agent_task(db, task("c", api::AgentTaskStatus::Completed, at("2026-01-01T00:00:03Z"))));
  }
  state_.set_stop(true, std::nullopt);
  state_.set_last_error("server error [internal_error]: boom");
  // The error passed to record_sync replaces the one set on the line before, so the status reports
  // "kept".
  state_.record_sync("kept");

  auto s = must(test::run(build_service_status(state_)));
  EXPECT_EQ(s.device_name, "Desk");
  EXPECT_EQ(s.device_id, device);
  EXPECT_TRUE(s.session_active);
  EXPECT_EQ(s.server, "https://centre.example");
  EXPECT_EQ(s.events, 1u);
  EXPECT_EQ(s.queued, 2u);
  EXPECT_EQ(s.cursor, 7);
  EXPECT_TRUE(s.stop_active);
  EXPECT_TRUE(s.last_sync);
  EXPECT_EQ(s.last_error, "kept");
  EXPECT_EQ(s.active_tasks, 2u);
}

// The identity only supplies fields that may be empty, so an unreadable one is treated as absent.
// An unreadable session is an error for the caller.
TEST_F(Status, IdentityProblemsAreDroppedSessionProblemsAreNot) {
  save_identity(std::nullopt);
  auto s = must(test::run(build_service_status(state_)));
  EXPECT_EQ(s.device_name, "Desk");
  EXPECT_FALSE(s.device_id);

  test::write_file(home_ / "identity.json", "{not json");
  s = must(test::run(build_service_status(state_)));
  EXPECT_FALSE(s.device_name);

  auto past = core::now_utc();
  // One second past its expiry the session is no longer active, but its server is still reported.
  past.seconds -= 1;
  save_session(past);
  s = must(test::run(build_service_status(state_)));
  EXPECT_FALSE(s.session_active);
  EXPECT_EQ(s.server, "https://centre.example");

  // This is valid JSON of the wrong shape, so it is the session's form that is refused. The error
  // names the file.
  test::write_file(home_ / "session.json", "[]");
  auto failed = test::run(build_service_status(state_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), (home_ / "session.json").string() + " is not valid session JSON");
}

// The limit applies before the count. With 501 tasks, the one running is the oldest and falls
// outside the newest 500, so the answer is 0 and not 1.
TEST_F(Status, CountsActiveTasksAmongTheNewest500Only) {
  {
    auto db = this->db();
    // One transaction covers all 501 writes, which would otherwise each commit on their own.
    auto tx = test::write_tx(db);
    must(replica::save_agent_task(
        db, task("old-running", api::AgentTaskStatus::Running, at("2026-01-01T00:00:00Z"))));
    for (int i = 0; i < 500; ++i) {
      auto when = at("2026-01-02T00:00:00Z");
      // Each finished task gets its own second, from 00:00:00 to 00:08:19, all a day or more after
      // the running one, so the order is never a tie.
      when.seconds += i;
      must(replica::save_agent_task(
          db, task("done-" + std::to_string(i), api::AgentTaskStatus::Completed, when)));
    }
    test::commit(tx);
  }
  EXPECT_EQ(must(test::run(build_service_status(state_))).active_tasks, 0u);
}

// Requests at the same time share readings of the replica, but none is answered from a reading that
// began before it arrived: each sees at least what was committed when it was made.
TEST_F(Status, EachAnswerSeesWhatWasCommittedBeforeItsRequest) {
  // Raised only after queue_event has returned, so it never runs ahead of the rows really
  // committed. Raising it earlier could fail a correct answer.
  std::atomic<std::uint64_t> committed{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto db = this->db();
    ASSERT_TRUE(db.exec("PRAGMA synchronous = OFF"));  // commits as fast as the readers read
    for (std::int64_t i = 0; i < 2000 && !done; ++i) {
      sync::NewEvent e{core::new_id(), "message", core::new_id(), sync::EventOp::Create, i, 0, json::Value()};
      must(replica::queue_event(db, e));
      ++committed;
    }
  });
  // Four event threads of their own, as the server has, each with two requesters.
  std::mutex seen_mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // committed before the request, queued seen
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < 4; ++lane) {
    lanes.emplace_back([&] {
      boost::asio::io_context io;
      for (int requester = 0; requester < 2; ++requester) {
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
              for (int i = 0; i < 40; ++i) {
                // Read before the request is made. If the answer came from a reading begun
                // earlier, queued could fall below this number.
                const auto before = committed.load();
                auto s = co_await build_service_status(state_);
                // Taken after the co_await, so no coroutine is suspended while holding the lock
                // the other threads need.
                std::lock_guard lock(seen_mutex);
                // A failed status is recorded as 0, which keeps the total at 320 and fails the
                // comparison below whenever something had been committed before.
                seen.emplace_back(before, s ? s->queued : 0);
              }
            },
            boost::asio::detached);
      }
      // Returns once both requesters on this thread have finished, so joining the thread means its
      // 80 answers are in.
      io.run();
    });
  }
  // The readers are joined before done is set, so the writer is not stopped while requests are
  // still being made. It may end sooner by reaching 2000 events.
  for (auto& lane : lanes) lane.join();
  done = true;
  writer.join();
  // 4 threads with 2 requesters of 40 requests each make 320, so a requester that ended early
  // would show here.
  ASSERT_EQ(seen.size(), 320u);
  for (const auto& [before, queued] : seen) ASSERT_GE(queued, before);
  // With the writer joined nothing changes any more, so the count must now match exactly and not
  // merely be at least as large.
  EXPECT_EQ(must(test::run(build_service_status(state_))).queued, committed.load());
}

TEST_F(Status, ReplicaFailuresFailTheWhole) {
  test::write_file(replica::db_path(home_),
                   "this is not a database, just text that is long enough to matter....");
  auto failed = test::run(build_service_status(state_));
  ASSERT_FALSE(failed);
  // Only the start of the message is checked, and the full text is printed if it differs.
  EXPECT_TRUE(failed.error().joined().starts_with("could not")) << failed.error().joined();
}

}  // namespace
}  // namespace kiv::local
