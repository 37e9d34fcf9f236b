// Paging through the centre's log, sync now, and the watch's handling of the centre's frames, against
// a scripted centre behind the client interface.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>

#include "helpers.hpp"
#include "kiv-home/session.hpp"
#include "local/loops/background.hpp"
#include "local/routes/status.hpp"
#include "local/sync/live_cursor.hpp"
#include "local/sync/log_restart.hpp"
#include "local/sync/sync.hpp"
#include "local/sync/watch.hpp"
#include "replica/centre_events_db.hpp"
#include "replica/events.hpp"
#include "replica/hlc.hpp"
#include "replica/outbox.hpp"
#include "testing/run_until.hpp"

namespace kiv::local {
namespace {

using test::must;

sync::SyncEvent event(std::int64_t seq) {
  sync::SyncEvent e;
  e.event_id = core::new_id();
  e.seq = seq;
  e.device_id = core::new_id();
  e.entity_type = "task";  // stored in the log, materialised into nothing
  e.entity_id = core::new_id();
  e.hlc_wall_ms = 1000 + seq;
  e.payload = json::Value::object();
  e.created_at = core::now_utc();
  return e;
}

sync::PullResponse page(std::int64_t first, std::int64_t count, std::int64_t next_seq, bool has_more) {
  sync::PullResponse p;
  for (std::int64_t s = first; s < first + count; ++s) p.events.push_back(event(s));
  p.next_seq = next_seq;
  p.has_more = has_more;
  p.server_time = core::now_utc();
  return p;
}

// Answers pulls from a script, one entry per request; an exhausted script fails.
struct ScriptedCentre final : testing::CentreDouble, std::enable_shared_from_this<ScriptedCentre> {
  std::deque<core::Result<sync::PullResponse>> pages;
  core::Result<sync::PushResponse> push_answer = sync::PushResponse{};
  std::vector<std::int64_t> since_seen;
  std::vector<std::uint32_t> limit_seen;
  int pushes = 0;
  std::optional<std::int64_t> high_water;  // the sync state's user_high_water; none fails the read

  core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view) const override {
    return std::const_pointer_cast<ScriptedCentre>(shared_from_this());
  }
  boost::asio::awaitable<centre_client::PushResult> push(std::string_view, sync::PushRequest) override {
    ++pushes;
    co_return push_answer;
  }
  boost::asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view, std::int64_t since,
                                                                std::uint32_t limit) override {
    since_seen.push_back(since);
    limit_seen.push_back(limit);
    if (pages.empty()) co_return core::fail(core::Error("no more pages in the script"));
    auto next = std::move(pages.front());
    pages.pop_front();
    co_return next;
  }
  boost::asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state(std::string_view) override {
    if (!high_water) co_return core::fail(core::Error("no sync state in the script"));
    sync::SyncStateResponse state;
    state.user_high_water = *high_water;
    co_return state;
  }
};

class Sync : public test::Home {
 protected:
  void SetUp() override {
    Home::SetUp();
    centre_ = std::make_shared<ScriptedCentre>();
    state_.centre = centre_;
  }
  void log_in() {
    auto when = core::now_utc();
    when.seconds += 3600;
    must(home::save_session(home_, home::Session{"https://centre.example", "tok", when, std::nullopt}));
  }
  std::int64_t cursor() {
    auto db = this->db();
    return must(replica::load_cursor(db));
  }
  void set_cursor(std::int64_t c) {
    auto db = this->db();
    must(replica::save_cursor(db, c));
  }
  std::size_t logged_events() {
    auto db = this->db();
    return must(replica::list_events(db, 100000)).size();
  }
  std::int64_t count(const std::string& sql) {
    auto db = this->db();
    auto stmt = db.prepare(sql);
    EXPECT_EQ(*stmt->step(), sqlite::Step::Row) << sql;
    return stmt->column_int64(0).value_or(-1);
  }
  core::Result<PulledCount> pull(std::int64_t from) {
    return test::run(pull_and_apply(state_, *centre_, "tok", from));
  }
  core::Status frame(sync::ServerFrame f) {
    StateMirror mirror(state_);
    return test::run(handle_server_frame(state_, *centre_, "tok", f, mirror));
  }

  std::shared_ptr<ScriptedCentre> centre_;
};

TEST_F(Sync, PullPagesUntilTheCentreHasNoMore) {
  centre_->pages = {page(1, 200, 200, true), page(201, 200, 400, true), page(401, 50, 450, false)};
  auto all = must(pull(0));
  EXPECT_EQ(all.events, 450u);
  EXPECT_EQ(all.cursor, 450);
  EXPECT_EQ(centre_->since_seen, (std::vector<std::int64_t>{0, 200, 400}));
  EXPECT_EQ(centre_->limit_seen, (std::vector<std::uint32_t>{200, 200, 200}));

  // After events the cursor is the last seq, whatever next_seq says; after an empty page the larger
  // of since and next_seq.
  centre_ = std::make_shared<ScriptedCentre>();
  centre_->pages = {page(8, 2, 90, false)};
  EXPECT_EQ(must(pull(7)).cursor, 9);
  centre_->pages = {page(0, 0, 3, false)};
  EXPECT_EQ(must(pull(5)).cursor, 5);
  centre_->pages = {page(0, 0, 30, true), page(31, 1, 31, false)};
  EXPECT_EQ(must(pull(5)).cursor, 31);
  EXPECT_EQ(centre_->since_seen.back(), 30);
}

TEST_F(Sync, PullFailsWholeOnAFailedPageOrOneThatDoesNotAdvance) {
  centre_->pages = {page(1, 200, 200, true),
                    core::fail(core::Error("refused").context("server unreachable"))};
  auto failed = pull(0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().joined(), "server unreachable: refused");

  // "More" without moving past since would page for ever.
  for (auto stuck : {page(0, 0, 10, true), page(0, 0, 2, true), page(5, 2, 6, true)}) {
    centre_ = std::make_shared<ScriptedCentre>();
    centre_->pages = {stuck, page(0, 0, 10, false)};
    auto r = pull(10);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().joined(),
        "could not pull the centre's log: the centre reported more events after 10 but sent none beyond it");
    EXPECT_EQ(centre_->since_seen.size(), 1u);
  }
}

TEST_F(Sync, SyncNowPushesPullsAppliesAndRecords) {
  EXPECT_EQ(test::run(sync_now(state_)).error().joined(), "not logged in; run `kiv login`");
  log_in();

  // Nothing queued: no push; the cursor moves to next_seq.
  state_.set_last_error("old");
  centre_->pages = {page(0, 0, 42, false)};
  auto quiet = must(test::run(sync_now(state_)));
  EXPECT_EQ(json::to_text(quiet), R"({"pushed":0,"pulled":0,"cursor":42,"error":null})");
  EXPECT_EQ(centre_->pushes, 0);
  EXPECT_EQ(cursor(), 42);
  auto status = state_.snapshot();
  EXPECT_TRUE(status.last_sync);
  EXPECT_FALSE(status.last_error);

  // A refused push is no failure of the call; its text becomes the reply's error and the last error.
  {
    auto db = this->db();
    must(replica::queue_event(
        db, sync::NewEvent{core::new_id(), "message", core::new_id(), sync::EventOp::Create, 1, 0, {}}));
  }
  centre_->push_answer = core::fail(core::Error("session is invalid, expired or revoked (unauthorized)"));
  centre_->pages = {page(43, 2, 44, false)};
  auto refused = must(test::run(sync_now(state_)));
  EXPECT_EQ(refused.pulled, 2u);
  EXPECT_EQ(refused.cursor, 44);
  EXPECT_EQ(refused.error, "session is invalid, expired or revoked (unauthorized)");
  EXPECT_EQ(state_.snapshot().last_error, refused.error);
  EXPECT_EQ(logged_events(), 2u);

  // A failed pull fails the call and leaves cursor, last sync and last error alone.
  centre_->push_answer = sync::PushResponse{1, 0, 45};
  centre_->pages = {core::fail(core::Error("down").context("server unreachable"))};
  const auto before = state_.snapshot();
  auto failed = test::run(sync_now(state_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().joined(), "server unreachable: down");
  EXPECT_EQ(cursor(), 44);
  EXPECT_EQ(state_.snapshot().last_sync, before.last_sync);
  EXPECT_EQ(state_.snapshot().last_error, before.last_error);
  auto db = this->db();
  EXPECT_EQ(must(replica::count_outbox(db)), 0) << "the push before the failed pull stays done";
}

// Sync now applies page by page, each page with the cursor that covers it: a page that fails leaves the
// pages before it applied and the cursor after the last of them, and the next sync goes on from there.
TEST_F(Sync, APageThatFailsKeepsThePagesBeforeIt) {
  log_in();
  centre_->pages = {page(1, 200, 200, true), page(201, 200, 400, true),
                    core::fail(core::Error("down").context("server unreachable"))};
  auto failed = test::run(sync_now(state_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().joined(), "server unreachable: down");
  EXPECT_EQ(logged_events(), 400u);
  EXPECT_EQ(cursor(), 400);

  centre_->pages = {page(401, 50, 450, false)};
  auto done = must(test::run(sync_now(state_)));
  EXPECT_EQ(done.pulled, 50u);
  EXPECT_EQ(done.cursor, 450);
  EXPECT_EQ(centre_->since_seen, (std::vector<std::int64_t>{0, 200, 400, 400}));
  EXPECT_EQ(logged_events(), 450u);
}

// A catch-up over events of 200 KiB: each commit gathers pages up to the byte budget of kept text, not
// up to the commit's count of events, and the cursor ends at the log's end.
TEST_F(Sync, ACatchUpOfLargeEventsCommitsNoBatchPastTheByteBudget) {
  static constexpr std::int64_t kEvents = 600;
  static constexpr std::size_t kPayload = 200 * 1024;
  // Pages of 20 such events (the centre's page ends past 4 MiB), each read from its text as a pull's
  // reply is, so its payloads keep their text.
  struct LargeEvents final : testing::CentreDouble, std::enable_shared_from_this<LargeEvents> {
    std::string blob = std::string(kPayload, 'b');
    core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view) const override {
      return std::const_pointer_cast<LargeEvents>(shared_from_this());
    }
    boost::asio::awaitable<centre_client::PushResult> push(std::string_view, sync::PushRequest) override {
      co_return sync::PushResponse{};
    }
    boost::asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view, std::int64_t since,
                                                                  std::uint32_t) override {
      std::string text = R"({"events":[)";
      const std::int64_t last = std::min(since + 20, kEvents);
      for (std::int64_t seq = since + 1; seq <= last; ++seq) {
        if (seq > since + 1) text += ',';
        text += fmt::format(
            R"({{"event_id":"{}","seq":{},"device_id":"{}","entity_type":"task","entity_id":"{}",)"
            R"("op":"create","hlc_wall_ms":{},"hlc_counter":0,"payload":{{"blob":"{}"}},)"
            R"("created_at":"2026-01-01T00:00:00Z"}})",
            core::new_id().to_string(), seq, core::new_id().to_string(), core::new_id().to_string(),
            1000 + seq, blob);
      }
      text += fmt::format(R"(],"next_seq":{},"has_more":{},"server_time":"2026-01-01T00:00:00Z"}})", last,
                          last < kEvents);
      auto page = json::from_text<sync::PullResponse>(text);
      if (!page) co_return core::fail(core::Error(page.error().text()));
      co_return std::move(*page);
    }
  };
  // The events each commit of the centre's lane stored.
  struct Commits {
    std::mutex mutex;
    std::vector<std::int64_t> sizes{0};
  };
  Commits commits;
  must(test::run(on_centre_events(state_, [&](sqlite::Connection& db) -> core::Status {
    sqlite3_update_hook(
        db.handle(),
        [](void* self, int op, const char*, const char* table, sqlite3_int64) {
          auto& c = *static_cast<Commits*>(self);
          if (op == SQLITE_INSERT && std::string_view(table) == "events") {
            std::lock_guard lock(c.mutex);
            ++c.sizes.back();
          }
        },
        &commits);
    sqlite3_commit_hook(
        db.handle(),
        [](void* self) {
          auto& c = *static_cast<Commits*>(self);
          std::lock_guard lock(c.mutex);
          if (c.sizes.back() > 0) c.sizes.push_back(0);
          return 0;
        },
        &commits);
    return {};
  })));

  auto large = std::make_shared<LargeEvents>();
  auto all = must(test::run(pull_and_apply(state_, *large, "tok", 0)));
  must(test::run(on_centre_events(state_, [](sqlite::Connection& db) -> core::Status {
    sqlite3_update_hook(db.handle(), nullptr, nullptr);
    sqlite3_commit_hook(db.handle(), nullptr, nullptr);
    return {};
  })));
  EXPECT_EQ(all.events, static_cast<std::uint64_t>(kEvents));
  EXPECT_EQ(all.cursor, kEvents);
  EXPECT_EQ(cursor(), kEvents);
  EXPECT_EQ(count("SELECT count(*) FROM events"), kEvents);
  std::lock_guard lock(commits.mutex);
  const std::int64_t most = *std::ranges::max_element(commits.sizes);
  EXPECT_LE(static_cast<std::size_t>(most) * kPayload, replica::kMaxCommitBytes)
      << "commits: " << fmt::format("{}", fmt::join(commits.sizes, " "));
}

TEST_F(Sync, ALoopCycleKeepsThePushFailureAsTheLastError) {
  log_in();
  {
    auto db = this->db();
    must(replica::queue_event(
        db, sync::NewEvent{core::new_id(), "message", core::new_id(), sync::EventOp::Create, 1, 0, {}}));
  }
  centre_->push_answer = core::fail(core::Error("refused").context("server unreachable"));
  centre_->pages = {page(0, 0, 5, false)};
  boost::asio::io_context io;
  ASSERT_TRUE(testing::run_until(io, sync_loop(state_, 3600), [&] { return state_.snapshot().last_sync; }));
  EXPECT_EQ(centre_->since_seen.size(), 1u) << "one cycle at once, the next an interval later";
  EXPECT_TRUE(state_.snapshot().last_sync);
  EXPECT_EQ(state_.snapshot().last_error, "server unreachable: refused");
  EXPECT_EQ(cursor(), 5);
}

// Conversation `id` titled `title`, at `seq` of the log.
sync::SyncEvent titled(std::int64_t seq, const core::Uuid& id, std::string_view title) {
  auto e = event(seq);
  e.entity_type = "conversation";
  e.entity_id = id;
  e.op = sync::EventOp::Update;
  e.payload = json::Value{{"title", std::string(title)}};
  return e;
}

// A pull from `from` by another state on the same home (a second process), on a thread of its own, held
// once its first page is gathered, before anything of it is applied, until let go.
class HeldPull {
 public:
  HeldPull(const std::filesystem::path& home, std::int64_t from,
           std::deque<core::Result<sync::PullResponse>> pages)
      : state_(must(LocalState::create(home, testing::unavailable_centres()))),
        centre_(std::make_shared<ScriptedCentre>()) {
    centre_->pages = std::move(pages);
    auto gathered = gathered_.get_future();
    done_ = std::async(std::launch::async, [this, from, letgo = letgo_.get_future()] {
      bool first = true;
      return test::run(
          pull_and_apply(state_, *centre_, "tok", from, [&](const std::vector<sync::SyncEvent>&) {
            if (!std::exchange(first, false)) return;
            gathered_.set_value();
            letgo.wait();
          }));
    });
    gathered.wait();
  }
  core::Result<PulledCount> let_go() {
    letgo_.set_value();
    return done_.get();
  }

 private:
  LocalState state_;
  std::shared_ptr<ScriptedCentre> centre_;
  std::promise<void> gathered_, letgo_;
  std::future<core::Result<PulledCount>> done_;
};

// Every value the saved cursor takes, from now on, in the replica's table cursor_seen.
void watch_cursor(sqlite::Connection db) {
  ASSERT_TRUE(
      db.exec("CREATE TABLE cursor_seen (value INTEGER); CREATE TRIGGER cursor_seen AFTER UPDATE ON meta "
              "WHEN NEW.key = 'cursor' BEGIN INSERT INTO cursor_seen VALUES (CAST(NEW.value AS INTEGER)); "
              "END"));
}

// Pulls overlap (the service's loop, its catch-up, kiv sync and kiv watch in their own processes): one
// that read its page before the log grew applies it after another has pulled further. It moves neither
// the cursor back nor a title to an older value.
TEST_F(Sync, AnOverlappingPullLowersNeitherTheCursorNorWhatANewerEventWrote) {
  watch_cursor(db());
  const auto conversation = core::new_id();
  const auto one = titled(1, conversation, "one");
  auto early = page(0, 0, 1, false);
  early.events = {one};
  HeldPull held(home_, 0, {early});

  auto later = page(0, 0, 2, false);
  later.events = {one, titled(2, conversation, "two")};
  centre_->pages = {later};
  ASSERT_EQ(must(pull(0)).cursor, 2);
  ASSERT_EQ(must(held.let_go()).cursor, 1);

  EXPECT_EQ(cursor(), 2);
  EXPECT_EQ(count("SELECT count(*) FROM cursor_seen a JOIN cursor_seen b ON b.rowid > a.rowid "
                  "WHERE b.value < a.value"),
            0);
  auto db = this->db();
  auto title = db.prepare("SELECT title FROM conversations");
  ASSERT_TRUE(title && title->expect_row());
  EXPECT_EQ(*title->column_text(0), "two");
}

// A pull begun before the log was set aside saves no cursor of the old log's, even once a pull of the
// new log has passed where it began.
TEST_F(Sync, APullBegunBeforeTheLogWasSetAsideSavesNoCursor) {
  set_cursor(8);
  HeldPull held(home_, 8, {page(9, 4, 12, false)});
  auto start = must(test::run(restart_if_log_started_again(state_, std::nullopt, 8, 3)));
  ASSERT_TRUE(start.restart);
  centre_->pages = {page(1, 9, 9, false)};
  ASSERT_EQ(must(pull(0)).cursor, 9);
  ASSERT_TRUE(held.let_go());
  EXPECT_EQ(cursor(), 9);
}

// A pull first tries again the events a build of another version kept as not applied (here an earlier
// build that took a missing table for the event's fault); a log set aside takes their notes with it.
TEST_F(Sync, APullTriesAgainWhatAnotherBuildDidNotApply) {
  const auto conversation = core::new_id();
  auto first = page(0, 0, 1, false);
  first.events = {titled(1, conversation, "kept")};
  centre_->pages = {first};
  ASSERT_EQ(must(pull(0)).cursor, 1);
  auto note_earlier = [&] {
    ASSERT_TRUE(db().exec("DELETE FROM conversations; INSERT INTO events_not_applied VALUES ('" +
                          first.events[0].event_id.to_string() +
                          "', 1, 'no such table: conversations', 'then', '0.0.1')"));
  };
  note_earlier();
  centre_->pages = {page(0, 0, 1, false)};
  must(pull(1));
  EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE title = 'kept'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM events_not_applied"), 0);

  note_earlier();
  ASSERT_TRUE(must(test::run(restart_if_log_started_again(state_, std::nullopt, 1, 0))).restart);
  EXPECT_EQ(count("SELECT count(*) FROM events_not_applied"), 0);
}

// A saved cursor that cannot be read fails the pull: taken as none, the whole log would be pulled again.
TEST_F(Sync, ACursorThatCannotBeReadFailsThePull) {
  log_in();
  ASSERT_TRUE(db().exec("UPDATE meta SET value = X'3737' WHERE key = 'cursor'"));
  centre_->pages = {page(1, 3, 3, false)};
  auto failed = test::run(sync_now(state_));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().joined().find("Invalid column type Blob"), std::string::npos)
      << failed.error().joined();
  EXPECT_TRUE(centre_->since_seen.empty());
  EXPECT_EQ(logged_events(), 0u);
}

sync::ServerWelcome welcome(std::int64_t next_seq, bool stop) {
  sync::ServerWelcome w;
  w.session_id = w.device_id = w.user_id = core::new_id();
  w.server_time = core::now_utc();
  w.next_seq = next_seq;
  w.stop_active = stop;
  return w;
}

sync::ServerEvents events_frame(std::vector<sync::SyncEvent> events, std::int64_t next_seq) {
  sync::ServerEvents f;
  f.events = std::move(events);
  f.next_seq = next_seq;
  return f;
}

TEST_F(Sync, WelcomeSetsTheStopFlagAndCatchesUpOnlyWhenBehind) {
  set_cursor(10);
  state_.set_last_error("watch: earlier");
  ASSERT_TRUE(frame(welcome(10, true)));
  EXPECT_TRUE(centre_->since_seen.empty());
  EXPECT_TRUE(state_.snapshot().stop_active);
  EXPECT_FALSE(state_.snapshot().last_sync) << "nothing to catch up records no sync";
  EXPECT_EQ(state_.snapshot().last_error, "watch: earlier");

  centre_->pages = {page(11, 3, 13, false)};
  ASSERT_TRUE(frame(welcome(13, false)));
  EXPECT_FALSE(state_.snapshot().stop_active);
  EXPECT_EQ(centre_->since_seen, (std::vector<std::int64_t>{10}));
  EXPECT_EQ(cursor(), 13);
  EXPECT_EQ(logged_events(), 3u);
  EXPECT_TRUE(state_.snapshot().last_sync);
  EXPECT_FALSE(state_.snapshot().last_error);

  // A failed catch-up ends the session with the pull's error and keeps the cursor.
  ASSERT_FALSE(frame(welcome(20, false)));
  EXPECT_EQ(cursor(), 13);
}

TEST_F(Sync, EventsFramesMoveTheCursorOnlyOverWhatWasApplied) {
  set_cursor(10);
  // A live event: applied, cursor to its seq.
  ASSERT_TRUE(frame(events_frame({event(11)}, 11)));
  EXPECT_EQ(cursor(), 11);
  EXPECT_TRUE(state_.snapshot().last_sync);
  // An older next_seq leaves the cursor; the event is applied all the same.
  ASSERT_TRUE(frame(events_frame({event(5)}, 5)));
  EXPECT_EQ(cursor(), 11);
  EXPECT_EQ(logged_events(), 2u);
  ASSERT_TRUE(frame(events_frame({}, 11)));
  EXPECT_EQ(cursor(), 11);
  EXPECT_TRUE(centre_->since_seen.empty());

  // next_seq beyond the frame's events is a gap: the cursor waits for a pull from the saved cursor.
  ASSERT_FALSE(frame(events_frame({event(12)}, 50)));
  EXPECT_EQ(centre_->since_seen, (std::vector<std::int64_t>{11}));
  EXPECT_EQ(cursor(), 11) << "the failed pull left the gap open, so the cursor stayed";
  centre_->pages = {page(12, 39, 50, false)};
  ASSERT_TRUE(frame(events_frame({}, 50)));
  EXPECT_EQ(centre_->since_seen.back(), 11);
  EXPECT_EQ(cursor(), 50);
}

// The rule alone, over frames that do or do not follow on from the saved cursor 10. Seqs may have
// gaps, so a frame that does not start at the next seq cannot tell whether something lies between.
TEST(LiveCursor, MovesOnlyOverEventsThatFollowOnFromTheSavedCursor) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> seqs;
    std::int64_t next_seq;
    std::optional<std::int64_t> cursor;
  };
  const std::vector<Case> cases = {
      {"the next seq", {11}, 11, 11},
      {"a run from the next seq", {11, 12, 13}, 13, 13},
      {"a run overlapping what is held", {9, 10, 11}, 11, 11},
      {"a run out of order", {12, 11}, 12, 12},
      {"only what is held", {5}, 5, 10},
      {"empty, behind", {}, 9, 10},
      {"empty, at the cursor", {}, 10, 10},
      {"one seq skipped", {12}, 12, std::nullopt},
      {"a gap inside the run", {11, 13}, 13, std::nullopt},
      {"next_seq beyond the events", {11}, 50, std::nullopt},
      {"empty, ahead", {}, 11, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<sync::SyncEvent> events;
    for (auto s : c.seqs) events.push_back(event(s));
    EXPECT_EQ(cursor_after_events(10, events_frame(std::move(events), c.next_seq)), c.cursor) << c.what;
  }
}

TEST_F(Sync, AFrameThatSkipsASeqIsAppliedAndTheGapPulledFromTheSavedCursor) {
  set_cursor(10);
  // Seq 11 has not come: the event is applied, the cursor stays, and the pull from 10 fails here.
  ASSERT_FALSE(frame(events_frame({event(12)}, 12)));
  EXPECT_EQ(centre_->since_seen, (std::vector<std::int64_t>{10}));
  EXPECT_EQ(cursor(), 10);
  EXPECT_EQ(logged_events(), 1u);
  // The pull brings what lay between; then the cursor covers both.
  centre_->pages = {page(11, 2, 12, false)};
  ASSERT_TRUE(frame(events_frame({event(12)}, 12)));
  EXPECT_EQ(centre_->since_seen.back(), 10);
  EXPECT_EQ(cursor(), 12);
}

// The cursor and the clock commit with the events they cover: when either cannot be written, a pull
// page or an events frame leaves nothing behind, so neither ever lags behind applied events.
TEST_F(Sync, APageOrFrameWhoseCursorOrClockCannotBeSavedKeepsNoneOfItsEvents) {
  log_in();
  int round = 0;
  for (const std::string key : {"cursor", "hlc"}) {
    for (const bool live : {false, true}) {
      SCOPED_TRACE(key + (live ? " frame" : " page"));
      // Each frame follows on from the saved cursor, so it would move it.
      const std::int64_t first = 11 + 100 * round++;
      set_cursor(first - 1);
      {
        auto db = this->db();
        must(replica::save_hlc(db, 5, 0));
        for (const char* when : {"INSERT", "UPDATE"}) {
          ASSERT_TRUE(
              db.exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON meta WHEN NEW.key = '{1}' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                  when, key)));
        }
      }
      bool applied = false;
      if (live) {
        applied = frame(events_frame({event(first), event(first + 1)}, first + 1)).has_value();
      } else {
        centre_->pages = {page(first, 2, first + 1, false)};
        applied = test::run(sync_now(state_)).has_value();
      }
      EXPECT_FALSE(applied);
      EXPECT_EQ(logged_events(), 0u);
      auto db = this->db();
      ASSERT_TRUE(db.exec("DROP TRIGGER refuse_INSERT; DROP TRIGGER refuse_UPDATE"));
      EXPECT_EQ(must(replica::load_cursor(db)), first - 1);
      EXPECT_EQ(replica::get_meta(db, replica::meta_key::kHlc), "5.0");
    }
  }
}

TEST_F(Sync, LaggedNoticeIsFilledFromTheSavedCursor) {
  set_cursor(20);
  sync::ServerError lagged{"lagged", "3 updates were dropped; pull from your cursor"};
  ASSERT_FALSE(frame(lagged));
  EXPECT_EQ(state_.snapshot().last_error,
            "server error [lagged]: 3 updates were dropped; pull from your cursor");
  EXPECT_EQ(cursor(), 20);

  centre_->pages = {page(21, 3, 23, false)};
  ASSERT_TRUE(frame(lagged));
  EXPECT_EQ(centre_->since_seen.back(), 20);
  EXPECT_EQ(cursor(), 23);
  EXPECT_FALSE(state_.snapshot().last_error);

  // Other error frames are only reported.
  const auto pulls = centre_->since_seen.size();
  ASSERT_TRUE(frame(sync::ServerError{"pull_failed", "storage error: x"}));
  EXPECT_EQ(state_.snapshot().last_error, "server error [pull_failed]: storage error: x");
  EXPECT_EQ(centre_->since_seen.size(), pulls);
}

TEST(LogRestart, ACentreHasStartedItsLogAgainOnlyWhenItEndsBelowTheCursor) {
  const struct {
    std::int64_t cursor, high_water;
    bool again;
  } cases[] = {{0, 0, false}, {0, 5, false}, {8, 8, false}, {8, 9, false},
               {8, 7, true},  {8, 3, true},  {8, 0, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(log_started_again(c.cursor, c.high_water), c.again) << c.cursor << " " << c.high_water;
  }
}

// A pull after the cursor that brings nothing asks the centre's sync state; a high-water mark below the
// cursor sets the log held aside, and the centre's log is pulled from 0, even an event of the old log
// again under another seq. The next sync finds the centre caught up and sets nothing aside.
TEST_F(Sync, SyncNowPullsALogThatEndsBelowTheCursorFromTheStartAndKeepsTheOldRows) {
  log_in();
  auto first = page(1, 8, 8, false);
  centre_->pages = {first};
  ASSERT_EQ(must(test::run(sync_now(state_))).cursor, 8);

  // A centre with nothing new: its sync state agrees with the cursor.
  centre_->high_water = 8;
  centre_->pages = {page(0, 0, 8, false)};
  ASSERT_EQ(must(test::run(sync_now(state_))).cursor, 8);
  EXPECT_EQ(count("SELECT count(*) FROM log_restarts"), 0);

  auto restarted = page(1, 3, 3, false);
  restarted.events[0].event_id = first.events[4].event_id;
  centre_->high_water = 3;
  centre_->pages = {page(0, 0, 8, false), restarted};
  centre_->since_seen.clear();
  auto done = must(test::run(sync_now(state_)));
  EXPECT_EQ(done.pulled, 3u);
  EXPECT_EQ(done.cursor, 3);
  EXPECT_EQ(centre_->since_seen, (std::vector<std::int64_t>{8, 0}));
  EXPECT_EQ(cursor(), 3);
  EXPECT_EQ(logged_events(), 3u);
  EXPECT_EQ(count("SELECT count(*) FROM earlier_events WHERE seq BETWEEN 1 AND 8"), 8);
  EXPECT_EQ(count("SELECT count(*) FROM log_restarts WHERE server = 'https://centre.example' AND cursor = 8 "
                  "AND high_water = 3 AND kept = 8"),
            1);

  auto status = must(test::run(build_service_status(state_)));
  ASSERT_TRUE(status.log_restart);
  EXPECT_EQ(status.log_restart->server, "https://centre.example");
  EXPECT_EQ(status.log_restart->cursor, 8);
  EXPECT_EQ(status.log_restart->high_water, 3);
  EXPECT_EQ(status.log_restart->earlier_events, 8u);

  centre_->pages = {page(0, 0, 3, false)};
  ASSERT_EQ(must(test::run(sync_now(state_))).cursor, 3);
  EXPECT_EQ(count("SELECT count(*) FROM log_restarts"), 1);

  // A sync state that cannot be read leaves the cursor where the pull left it.
  centre_->high_water.reset();
  set_cursor(9);
  centre_->pages = {page(0, 0, 9, false)};
  ASSERT_EQ(must(test::run(sync_now(state_))).cursor, 9);
  EXPECT_EQ(count("SELECT count(*) FROM log_restarts"), 1);
}

TEST_F(Sync, AWelcomeBelowTheCursorPullsTheCentresLogFromTheStart) {
  centre_->pages = {page(1, 8, 8, false)};
  ASSERT_TRUE(frame(welcome(8, false)));
  ASSERT_EQ(cursor(), 8);

  centre_->pages = {page(1, 3, 3, false)};
  centre_->since_seen.clear();
  centre_->high_water = 3;
  ASSERT_TRUE(frame(welcome(3, false)));
  EXPECT_EQ(centre_->since_seen, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(cursor(), 3);
  EXPECT_EQ(logged_events(), 3u);
  EXPECT_EQ(count("SELECT count(*) FROM earlier_events"), 8);

  // The same welcome again finds the cursor caught up.
  ASSERT_TRUE(frame(welcome(3, false)));
  EXPECT_EQ(centre_->since_seen.size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM log_restarts"), 1);
}

// A welcome's mark was read before the cursor it meets: only the sync state asked then, a fresh mark
// below the cursor, sets the log aside.
TEST_F(Sync, OnlyAFreshMarkBelowTheCursorSetsTheLogAside) {
  struct Case {
    std::int64_t welcome_mark;
    std::int64_t cursor;
    std::optional<std::int64_t> fresh_mark;  // none: the sync state cannot be read
    bool set_aside;
  };
  const Case cases[] = {
      {3, 8, 3, true},              // the log did start again
      {3, 8, 8, false},             // a stale welcome: the cursor moved past it meanwhile
      {3, 8, 12, false},            // and the centre has more since
      {3, 8, std::nullopt, false},  // nothing to judge by
      {8, 8, 3, false},             // a welcome at the cursor asks nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.welcome_mark << " " << c.cursor << " " << c.fresh_mark.value_or(-1));
    set_cursor(c.cursor);
    centre_->high_water = c.fresh_mark;
    const auto before = count("SELECT count(*) FROM log_restarts");
    if (c.set_aside) centre_->pages = {page(1, *c.fresh_mark, *c.fresh_mark, false)};
    ASSERT_TRUE(frame(welcome(c.welcome_mark, false)));
    EXPECT_EQ(count("SELECT count(*) FROM log_restarts") - before, c.set_aside ? 1 : 0);
    EXPECT_EQ(cursor(), c.set_aside ? *c.fresh_mark : c.cursor);
    centre_->pages.clear();
  }
}

TEST_F(Sync, StopFramesSetTheFlagWhateverTheScope) {
  for (auto scope : {sync::StopScope::Local, sync::StopScope::Global}) {
    ASSERT_TRUE(frame(sync::ServerStop{scope, true, "why"}));
    EXPECT_TRUE(state_.snapshot().stop_active);
    ASSERT_TRUE(frame(sync::ServerStop{scope, false, std::nullopt}));
    EXPECT_FALSE(state_.snapshot().stop_active);
  }
  ASSERT_TRUE(frame(sync::ServerAck{1, 0, 3}));
  ASSERT_TRUE(frame(sync::ServerPong{1, core::now_utc()}));
  EXPECT_FALSE(state_.snapshot().last_sync);
}

}  // namespace
}  // namespace kiv::local
