// The shared state: its first values and the UI rules applied under its lock.

#include <gtest/gtest.h>

#include <limits>

#include "helpers.hpp"
#include "local/base/state.hpp"
#include "local/sync/stop_state.hpp"
#include "replica/db.hpp"

namespace kiv::local {
namespace {

namespace fs = std::filesystem;

using test::at;

// Drives one LocalState through its public calls and reads the results back as copies, from
// runtime_snapshot for the UI, wake and voice fields and from snapshot for sync, errors and the
// stop. The fixture adds nothing to test::Home, whose state_ sits on the directory home_. UI
// changes are judged by their revision number, which shows whether a call changed anything. The
// later tests go below the status, to the stop kept in the replica under home_ and to the
// connections the replica's lanes run on.
class State : public test::Home {};

TEST_F(State, StartsFreshAndCreatesHomeAndToken) {
  auto r = state_.runtime_snapshot();
  EXPECT_EQ(r.ui.page, "VOICE");
  EXPECT_EQ(r.ui.volume, 70);
  EXPECT_EQ(r.ui.revision, 0u);
  EXPECT_FALSE(r.ui.paused);
  EXPECT_EQ(r.wake.backend, "none");
  EXPECT_FALSE(r.wake.active);
  EXPECT_FALSE(r.voice_session);
  auto s = state_.snapshot();
  EXPECT_FALSE(s.last_sync || s.last_error);
  EXPECT_FALSE(s.stop_active);
  EXPECT_TRUE(fs::is_regular_file(home_ / "service-token"));
  EXPECT_EQ(state_.agents.agent_count(), 0u);

  // Copies share both statuses.
  LocalState copy = state_;
  // The calls go through the copy and the checks through the original, so they hold only if
  // copying a LocalState shares the status instead of duplicating it.
  copy.set_stop(true, std::nullopt);
  copy.set_wake_active(true);
  EXPECT_TRUE(state_.snapshot().stop_active);
  EXPECT_TRUE(state_.runtime_snapshot().wake.active);

  // A regular file stands where the home's parent directory should be, so the home cannot be
  // created. Creation must return an error naming the whole home path.
  test::write_file(dir_ / "file", "x");
  auto failed = LocalState::create(dir_ / "file" / "home", testing::unavailable_centres());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "could not create " + (dir_ / "file" / "home").string());
}

TEST_F(State, SyncAndErrorRecords) {
  state_.set_last_error("watch: server unreachable");
  EXPECT_EQ(state_.snapshot().last_error, "watch: server unreachable");
  // Recording a sync with no error does two things at once: it sets last_sync and clears the error
  // set above.
  state_.record_sync(std::nullopt);
  auto s = state_.snapshot();
  EXPECT_FALSE(s.last_error);
  ASSERT_TRUE(s.last_sync);
  state_.set_voice_session({"tok", at("2030-01-01T00:00:00Z"), sync::VoiceSessionKind::Realtime});
  state_.set_wake_active(true);
  auto r = state_.runtime_snapshot();
  EXPECT_EQ(r.voice_session->token, "tok");
  EXPECT_TRUE(r.wake.active);
}

// Only the newest exit request can be acknowledged. Two requests raise the revision from 0 to 2,
// and the second id replaces the first.
TEST_F(State, ExitRequestsAndTheirAcknowledgement) {
  auto first = state_.request_exit();
  auto second = state_.request_exit();
  ASSERT_TRUE(first.exit_request && second.exit_request);
  EXPECT_NE(*first.exit_request, *second.exit_request);
  EXPECT_EQ(second.last_intent, "Exit requested; desktop will close");
  EXPECT_EQ(second.revision, 2u);

  api::UiStatePatch ack;
  // The first id has been superseded. Accepting it would drop the second request, so the patch
  // leaves both the request and revision 2 as they were.
  ack.exit_ack = *first.exit_request;
  auto unchanged = state_.apply_ui_patch(ack);
  EXPECT_EQ(unchanged.exit_request, second.exit_request);
  EXPECT_EQ(unchanged.revision, 2u);
  ack.exit_ack = *second.exit_request;
  // The matching id clears the request and its time together, as one revision, 2 to 3. The intent
  // text stays.
  auto cleared = state_.apply_ui_patch(ack);
  EXPECT_FALSE(cleared.exit_request);
  EXPECT_FALSE(cleared.exit_requested_at);
  EXPECT_EQ(cleared.revision, 3u);
  EXPECT_EQ(cleared.last_intent, "Exit requested; desktop will close");
  EXPECT_EQ(state_.apply_ui_patch(ack).revision, 3u) << "no request left to acknowledge";
}

TEST_F(State, DuePauseEndsBeforeAnyRead) {
  // The pause is written straight into the runtime status with an end long past, so it is already
  // due when first read.
  state_.update_runtime([](RuntimeStatus& s) {
    s.ui.paused = true;
    s.ui.pause_until = at("2000-01-01T00:00:00Z");
  });
  EXPECT_FALSE(state_.ui_state().paused);
  // False because the ui_state read above has already ended the pause, leaving nothing to expire.
  // The revision of 1 below confirms that the pause ended once.
  EXPECT_FALSE(state_.expire_pause());
  EXPECT_EQ(state_.runtime_snapshot().ui.revision, 1u);
}

// The centre's answer to a question asked before a live frame came is older than the frame: it changes
// nothing. A stop kept in the replica holds for the next service on this home.
TEST_F(State, AStopAnswerOlderThanTheLastChangeIsDroppedAndTheStopIsKept) {
  // The count of stop changes is taken before the frame lands and marks the moment the centre was
  // asked.
  const auto asked = stop_changes(state_);
  KeptStop frame{true, "from a frame"};
  ASSERT_TRUE(test::run(keep_stop(state_, frame)));
  KeptStop answer{false, std::nullopt};
  // The frame has moved the count past asked, so this answer is refused and returns false. Without
  // the count it would switch off a stop that is newer than itself.
  EXPECT_FALSE(test::run(keep_stop(state_, answer, asked)));
  EXPECT_TRUE(state_.snapshot().stop_active);
  EXPECT_EQ(state_.snapshot().stop_reason, "from a frame");

  // A second state on the same home does not share the first one's status. It learns of the stop
  // through restore_kept_stop, which reads what keep_stop saved.
  auto next = test::must(LocalState::create(home_, testing::unavailable_centres()));
  ASSERT_TRUE(restore_kept_stop(next));
  EXPECT_TRUE(next.snapshot().stop_active);
  EXPECT_EQ(next.snapshot().stop_reason, "from a frame");
}

// One command's lanes share one connection, each run flushing as its lane does; the service's lanes each
// hold their own.
TEST_F(State, OneConnectionServesEveryLaneWithEachLanesFlushing) {
  struct Seen {
    sqlite3* handle;
    std::int64_t synchronous;
  };
  // Runs on the given lane and reports the connection it got and the flushing level in force
  // during that run. The handle is only compared, never used outside the lane.
  auto seen = [](ReplicaWorkers& workers, ReplicaLane lane) {
    return test::must(test::run(workers.run(lane, [](sqlite::Connection& db) -> core::Result<Seen> {
      auto stmt = db.prepare("PRAGMA synchronous");
      if (!stmt || !stmt->expect_row()) return core::fail(core::Error("could not read synchronous"));
      auto synchronous = stmt->column_int64(0);
      if (!synchronous) return core::fail(core::Error("could not read synchronous"));
      return Seen{db.handle(), *synchronous};
    })));
  };
  const auto path = replica::db_path(home_);
  ReplicaWorkers one(path, ReplicaWorkers::OneConnection{});
  const auto write = seen(one, ReplicaLane::write);
  const auto centre = seen(one, ReplicaLane::centre);
  const auto read = seen(one, ReplicaLane::read);
  EXPECT_EQ(centre.handle, write.handle);
  EXPECT_EQ(read.handle, write.handle);
  EXPECT_EQ(write.synchronous, 2);   // FULL
  EXPECT_EQ(centre.synchronous, 1);  // NORMAL
  EXPECT_EQ(read.synchronous, 2);
  // Back on the write lane after a centre run, the level must be 2 again. Were it set only when
  // the connection opens, this write would run at the level the centre lane left, 1.
  EXPECT_EQ(seen(one, ReplicaLane::write).synchronous, 2);
  one.stop();

  // Built without OneConnection, the lanes must hold different connections, the opposite of the
  // check above.
  ReplicaWorkers lanes(path, 1);
  EXPECT_NE(seen(lanes, ReplicaLane::write).handle, seen(lanes, ReplicaLane::centre).handle);
  lanes.stop();
}

}  // namespace
}  // namespace kiv::local
