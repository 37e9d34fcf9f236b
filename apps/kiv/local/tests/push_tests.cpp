// The push after a local write: what ends as an outcome, what as an error, and what leaves the outbox.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <set>
#include <thread>

#include "helpers.hpp"
#include "kiv-home/session.hpp"
#include "local/routes/status.hpp"
#include "local/sync/outbox_push.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {
namespace {

using test::must;

// A centre that answers every push the same way and remembers what it was sent.
struct FakeCentre final : testing::CentreDouble, std::enable_shared_from_this<FakeCentre> {
  core::Result<sync::PushResponse> answer = sync::PushResponse{};
  mutable std::string server_seen;
  mutable int clients_built = 0;
  std::string token_seen;
  std::vector<sync::NewEvent> received;
  int pushes = 0;

  core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view server) const override {
    server_seen = std::string(server);
    ++clients_built;
    return std::const_pointer_cast<FakeCentre>(shared_from_this());
  }
  boost::asio::awaitable<centre_client::PushResult> push(std::string_view token,
                                                         sync::PushRequest batch) override {
    ++pushes;
    token_seen = std::string(token);
    received = std::move(batch.events);
    co_return answer;
  }
};

// A centre that keeps its log as the real one does: a batch goes in up to its first refused event, and
// the reply to the whole batch is then the refusal.
struct RefusingCentre final : testing::CentreDouble, std::enable_shared_from_this<RefusingCentre> {
  std::set<core::Uuid> refused;
  std::optional<core::Uuid> unreachable_alone;  // a batch of this event alone finds the centre gone
  std::vector<core::Uuid> log;
  int pushes = 0;

  core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view) const override {
    return std::const_pointer_cast<RefusingCentre>(shared_from_this());
  }
  boost::asio::awaitable<centre_client::PushResult> push(std::string_view, sync::PushRequest batch) override {
    ++pushes;
    if (batch.events.size() == 1 && batch.events.front().event_id == unreachable_alone)
      co_return std::unexpected(centre_client::PushFailure(core::Error("server unreachable")));
    sync::PushResponse reply;
    for (const auto& e : batch.events) {
      if (refused.contains(e.event_id)) {
        auto why = core::Error("invalid input: hlc_wall_ms is more than a day in the future (invalid_input)");
        co_return std::unexpected(centre_client::PushFailure(std::move(why), true));
      }
      if (std::find(log.begin(), log.end(), e.event_id) != log.end()) {
        ++reply.duplicates;
      } else {
        log.push_back(e.event_id);
        ++reply.accepted;
      }
    }
    co_return reply;
  }
};

class Push : public test::Home {
 protected:
  void save_session(std::int64_t seconds_from_now, std::string server = "https://centre.example") {
    auto when = core::now_utc();
    when.seconds += seconds_from_now;
    must(home::save_session(home_, home::Session{std::move(server), "tok", when, std::nullopt}));
  }
  std::vector<core::Uuid> queue(int n) {
    auto db = this->db();
    auto tx = test::write_tx(db);
    std::vector<core::Uuid> ids;
    for (int i = 0; i < n; ++i) {
      sync::NewEvent e{core::new_id(), "message", core::new_id(), sync::EventOp::Create,
                       1000 + i,       0,         json::Value()};
      must(replica::queue_event(db, e));
      ids.push_back(e.event_id);
    }
    test::commit(tx);
    return ids;
  }
  std::int64_t queued() {
    auto db = this->db();
    return must(replica::count_outbox(db));
  }
  core::Result<PushReport> push() { return test::run(push_outbox_now(state_)); }
  core::Result<PushReport> push_offering_aside(centre_client::Centre& centre) {
    return test::run(sync_push(state_, centre, "tok", PushScope::Drain));
  }
  api::ServiceStatus status() { return must(test::run(build_service_status(state_))); }
  std::vector<core::Uuid> set_aside() {
    auto db = this->db();
    std::vector<core::Uuid> ids;
    for (const auto& e : must(replica::read_set_aside(db, 200))) ids.push_back(e.event_id);
    return ids;
  }
};

TEST_F(Push, WithoutAUsableSessionNothingIsPushedAndTheOutcomeSaysWhy) {
  queue(1);
  EXPECT_EQ(must(push()).error, "not logged in; run `kiv login`");

  save_session(-1);
  auto expired = must(push());
  EXPECT_EQ(expired.pushed, 0u);
  ASSERT_TRUE(expired.error);
  EXPECT_TRUE(expired.error->starts_with("session expired at ")) << *expired.error;

  save_session(3600, "ftp://centre");
  EXPECT_EQ(must(push()).error, "server URL must start with http:// or https://");
  save_session(3600);
  EXPECT_EQ(must(push()).error, "could not build the HTTP client: this build has no centre client");

  test::write_file(home_ / "session.json", "{}");
  auto unreadable = must(push());
  ASSERT_TRUE(unreadable.error);
  EXPECT_TRUE(
      unreadable.error->starts_with((home_ / "session.json").string() + " is not valid session JSON: "));
  EXPECT_EQ(queued(), 1);
}

TEST_F(Push, ADeliveredBatchLeavesTheOutboxAFailedOneStays) {
  auto centre = std::make_shared<FakeCentre>();
  state_.centre = centre;
  save_session(3600);

  auto empty = must(push());
  EXPECT_EQ(empty.pushed, 0u);
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(centre->pushes, 0) << "an empty outbox contacts nobody";

  auto ids = queue(3);
  centre->answer = core::fail(core::Error("server unreachable"));
  auto failed = must(push());
  EXPECT_EQ(failed.pushed, 0u);
  EXPECT_EQ(failed.error, "server unreachable");
  EXPECT_EQ(queued(), 3);

  centre->answer = sync::PushResponse{2, 1, 9};
  auto pushed = must(push());
  EXPECT_EQ(pushed.pushed, 2u);
  EXPECT_FALSE(pushed.error);
  EXPECT_EQ(centre->server_seen, "https://centre.example");
  EXPECT_EQ(centre->token_seen, "tok");
  ASSERT_EQ(centre->received.size(), 3u);
  EXPECT_EQ(centre->received.front().event_id, ids.front());
  EXPECT_EQ(queued(), 0) << "duplicates leave the outbox too";
}

// A failed push stays the status's last error until a push goes through, whatever clears the last
// error meanwhile (a watch catch-up notes a sync without one).
TEST_F(Push, StatusKeepsAFailedPushAsTheLastError) {
  auto centre = std::make_shared<FakeCentre>();
  state_.centre = centre;
  save_session(3600);
  queue(1);
  centre->answer = core::fail(core::Error("event payload is too large (payload_too_large)"));
  EXPECT_TRUE(must(push()).error);
  state_.record_sync(std::nullopt);
  EXPECT_EQ(must(test::run(build_service_status(state_))).last_error,
            "event payload is too large (payload_too_large)");
  state_.set_last_error("watch: server closed the connection");
  EXPECT_EQ(must(test::run(build_service_status(state_))).last_error, "watch: server closed the connection");

  centre->answer = sync::PushResponse{1, 0, 1};
  EXPECT_FALSE(must(push()).error);
  state_.record_sync(std::nullopt);
  EXPECT_FALSE(must(test::run(build_service_status(state_))).last_error);
}

// The connections a client keeps serve the next pushes only when it is the same client.
TEST_F(Push, OneCentreClientServesEveryPushUntilTheServerChanges) {
  auto centre = std::make_shared<FakeCentre>();
  state_.centre = centre;
  save_session(3600);
  centre->answer = sync::PushResponse{1, 0, 1};
  for (int i = 0; i < 3; ++i) {
    queue(1);
    EXPECT_EQ(must(push()).pushed, 1u);
  }
  EXPECT_EQ(centre->clients_built, 1);

  save_session(3600, "https://other.example");
  queue(1);
  EXPECT_EQ(must(push()).pushed, 1u);
  EXPECT_EQ(centre->clients_built, 2);
  EXPECT_EQ(centre->server_seen, "https://other.example");
}

// Once the service names its home executor, the centre it keeps is built anew to run there.
TEST_F(Push, TheKeptCentreIsGivenTheHomeExecutor) {
  struct Recording final : centre_client::CentreSource {
    std::shared_ptr<FakeCentre> centre = std::make_shared<FakeCentre>();
    mutable std::vector<std::optional<boost::asio::any_io_executor>> given;
    core::Result<std::shared_ptr<centre_client::Centre>> at(
        std::string_view server, std::optional<boost::asio::any_io_executor> home) const override {
      given.push_back(std::move(home));
      return centre->at(server);
    }
  };
  auto source = std::make_shared<Recording>();
  state_.centre = source;
  save_session(3600);
  source->centre->answer = sync::PushResponse{1, 0, 1};
  queue(1);
  EXPECT_EQ(must(push()).pushed, 1u);
  boost::asio::io_context home;
  state_.kept_centre->run_on(home.get_executor());
  queue(1);
  EXPECT_EQ(must(push()).pushed, 1u);
  EXPECT_EQ(source->centre->token_seen, "tok");
  ASSERT_EQ(source->given.size(), 2u);
  EXPECT_FALSE(source->given[0]);
  EXPECT_TRUE(source->given[1] == boost::asio::any_io_executor(home.get_executor()));
}

TEST_F(Push, AnEventTheCentreRefusesIsSetAsideAndHoldsUpNoneBehindIt) {
  auto centre = std::make_shared<RefusingCentre>();
  state_.centre = centre;
  save_session(3600);
  auto ids = queue(5);
  centre->refused = {ids[1], ids[3]};
  auto first = must(push());
  // The events the centre took before a refusal come back as duplicates when sent again alone.
  EXPECT_EQ(first.pushed, 1u);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(centre->log, (std::vector<core::Uuid>{ids[0], ids[2], ids[4]}));
  EXPECT_EQ(set_aside(), (std::vector<core::Uuid>{ids[1], ids[3]}));
  auto shown = status();
  EXPECT_EQ(shown.queued, 2u);
  EXPECT_EQ(shown.set_aside, 2u);
  EXPECT_EQ(shown.set_aside_reason,
            "invalid input: hlc_wall_ms is more than a day in the future (invalid_input)");
  EXPECT_FALSE(shown.last_error);

  // The push after a write leaves them be. A sync offers them again, and the first refused again goes
  // behind the other and ends the offer.
  centre->pushes = 0;
  EXPECT_EQ(must(push()).pushed, 0u);
  EXPECT_EQ(centre->pushes, 0);
  EXPECT_EQ(must(push_offering_aside(*centre)).pushed, 0u);
  EXPECT_EQ(centre->pushes, 2);
  EXPECT_EQ(set_aside(), (std::vector<core::Uuid>{ids[3], ids[1]}));

  // They leave once the centre takes them.
  centre->refused.clear();
  EXPECT_EQ(must(push_offering_aside(*centre)).pushed, 2u);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(status().set_aside, 0u);
  EXPECT_FALSE(status().set_aside_reason);
}

// While the refused event is sought, a failure that is no refusal stops the push with nothing set aside.
TEST_F(Push, AFailureWhileSeekingTheRefusedEventKeepsTheRestQueued) {
  auto centre = std::make_shared<RefusingCentre>();
  state_.centre = centre;
  save_session(3600);
  auto ids = queue(4);
  centre->refused = {ids[2]};
  centre->unreachable_alone = ids[1];
  auto cut = must(push());
  EXPECT_EQ(cut.error, "server unreachable");
  EXPECT_EQ(queued(), 3);
  EXPECT_TRUE(set_aside().empty());
  EXPECT_EQ(status().last_error, "server unreachable");

  centre->unreachable_alone.reset();
  auto after = must(push());
  EXPECT_EQ(after.pushed, 1u);
  EXPECT_FALSE(after.error);
  EXPECT_EQ(set_aside(), (std::vector<core::Uuid>{ids[2]}));
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(centre->log, (std::vector<core::Uuid>{ids[0], ids[1], ids[3]}));
}

TEST_F(Push, OneBatchHoldsThe200Oldest) {
  auto centre = std::make_shared<FakeCentre>();
  state_.centre = centre;
  save_session(3600);
  auto ids = queue(201);
  centre->answer = sync::PushResponse{200, 0, 200};
  EXPECT_EQ(must(push()).pushed, 200u);
  EXPECT_EQ(centre->received.size(), 200u);
  EXPECT_EQ(centre->received.back().event_id, ids[199]);
  EXPECT_EQ(queued(), 1);
}

// A sync drains the outbox batch after batch, each request within 200 events, in the outbox's order; a
// push failing mid-way keeps the rest queued for the next sync.
TEST_F(Push, ASyncDrainsTheOutboxUntilItIsEmptyOrAPushFails) {
  struct Logging final : testing::CentreDouble, std::enable_shared_from_this<Logging> {
    std::vector<core::Uuid> log;
    std::vector<std::size_t> requests;
    std::optional<int> fail_at;  // the push of this index finds the centre gone
    core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view) const override {
      return std::const_pointer_cast<Logging>(shared_from_this());
    }
    boost::asio::awaitable<centre_client::PushResult> push(std::string_view,
                                                           sync::PushRequest batch) override {
      if (fail_at && static_cast<int>(requests.size()) == *fail_at)
        co_return std::unexpected(centre_client::PushFailure(core::Error("server unreachable")));
      requests.push_back(batch.events.size());
      for (const auto& e : batch.events) log.push_back(e.event_id);
      co_return sync::PushResponse{static_cast<std::uint32_t>(batch.events.size()), 0, 0};
    }
  };
  save_session(3600);
  auto ids = queue(1000);
  auto logging = std::make_shared<Logging>();
  auto& centre = *logging;
  centre.fail_at = 3;
  auto cut = must(test::run(sync_push(state_, centre, "tok", PushScope::Drain)));
  EXPECT_EQ(cut.pushed, 600u);
  EXPECT_EQ(cut.error, "server unreachable");
  EXPECT_EQ(queued(), 400);
  EXPECT_EQ(status().last_error, "server unreachable");

  centre.fail_at.reset();
  auto rest = must(test::run(sync_push(state_, centre, "tok", PushScope::Drain)));
  EXPECT_EQ(rest.pushed, 400u);
  EXPECT_FALSE(rest.error);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(centre.log, ids);
  EXPECT_TRUE(std::ranges::all_of(centre.requests, [](std::size_t n) { return n <= 200; }));
  EXPECT_EQ(centre.requests.size(), 5u);
  EXPECT_FALSE(status().last_error);
}

// A sync stops draining once an event is set aside; the rest of that batch still goes.
TEST_F(Push, ASyncDrainStopsAtTheBatchThatSetAnEventAside) {
  auto centre = std::make_shared<RefusingCentre>();
  save_session(3600);
  auto ids = queue(450);
  centre->refused = {ids[10]};
  auto drained = must(test::run(sync_push(state_, *centre, "tok", PushScope::Drain)));
  // The ten the centre took before the refusal come back as duplicates when sent again alone.
  EXPECT_EQ(drained.pushed, 189u);
  EXPECT_TRUE(drained.refusal);
  EXPECT_EQ(set_aside(), (std::vector<core::Uuid>{ids[10]}));
  EXPECT_EQ(queued(), 251);
  // The next sync takes the rest and offers the one set aside again.
  auto next = must(test::run(sync_push(state_, *centre, "tok", PushScope::Drain)));
  EXPECT_EQ(next.pushed, 250u);
  EXPECT_EQ(queued(), 1);
}

TEST_F(Push, OnlyReplicaAndOutboxFailuresAreErrors) {
  auto centre = std::make_shared<FakeCentre>();
  state_.centre = centre;
  save_session(3600);
  {
    auto db = this->db();
    must(replica::queue_event(
        db, sync::NewEvent{core::new_id(), "message", core::new_id(), sync::EventOp::Create, 1, 0, {}}));
    ASSERT_TRUE(db.execute("UPDATE outbox SET event_json = '{broken'"));
  }
  auto failed = push();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "queued event is corrupt; remove it from the outbox");
  EXPECT_EQ(centre->pushes, 0);
}

}  // namespace
}  // namespace kiv::local
