// What the service does with a throw: a background loop's cycle that throws is logged and the loop goes
// on; a replica job that throws fails alone and the service still answers.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "helpers.hpp"
#include "local/loops/background.hpp"
#include "local/routes/handlers.hpp"
#include "replica/db.hpp"
#include "testing/home_files.hpp"
#include "testing/log_capture.hpp"
#include "testing/run_until.hpp"

namespace kiv::local {
namespace {

using test::must;

// Throws from the pull and from the live channel's opening, counting the calls.
struct ThrowingCentre final : testing::CentreDouble, std::enable_shared_from_this<ThrowingCentre> {
  std::atomic<int> pulls{0};
  std::atomic<int> opens{0};

  core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view) const override {
    return std::const_pointer_cast<ThrowingCentre>(shared_from_this());
  }
  boost::asio::awaitable<centre_client::PushResult> push(std::string_view, sync::PushRequest) override {
    co_return sync::PushResponse{};
  }
  boost::asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view, std::int64_t,
                                                                std::uint32_t) override {
    ++pulls;
    if (pulls > 0) throw std::runtime_error("the pull threw");
    co_return sync::PullResponse{};
  }
  boost::asio::awaitable<core::Result<http::WsClient>> open_live(std::string_view) override {
    ++opens;
    if (opens > 0) throw std::logic_error("the live channel threw");
    co_return core::fail(core::Error("unreachable"));
  }
};

class Throws : public test::Home {
 protected:
  void SetUp() override {
    Home::SetUp();
    centre_ = std::make_shared<ThrowingCentre>();
    state_.centre = centre_;
    log_in();
    must(testing::save_test_identity(home_, core::new_id()));
  }
  void TearDown() override { state_.replica->stop(); }

  std::shared_ptr<ThrowingCentre> centre_;
};

// Each loop's next cycle comes after the usual pause: a second for the sync loop, five seconds for the
// watch.
TEST_F(Throws, ALoopWhoseCycleThrowsLogsItAndRunsTheNextCycle) {
  testing::LogCapture log("kiv::local");
  {
    boost::asio::io_context io;
    ASSERT_TRUE(testing::run_until(io, sync_loop(state_, 1), [&] { return centre_->pulls >= 2; }));
  }
  EXPECT_EQ(state_.snapshot().last_error, "sync cycle failed: the pull threw");
  EXPECT_NE(log.text().find("error sync cycle failed: the pull threw; the loop goes on"), std::string::npos)
      << log.text();
  {
    boost::asio::io_context io;
    ASSERT_TRUE(testing::run_until(io, watch_loop(state_), [&] { return centre_->opens >= 2; }));
  }
  EXPECT_EQ(state_.snapshot().last_error, "watch cycle failed: the live channel threw");
  EXPECT_NE(log.text().find("error watch cycle failed: the live channel threw; the loop goes on"),
            std::string::npos)
      << log.text();
}

// On every lane. A job that threw inside a transaction it began leaves nothing of it: the next job of
// its lane runs on a connection of its own and commits.
TEST_F(Throws, AReplicaJobThatThrowsFailsAloneAndTheServiceStillAnswers) {
  testing::LogCapture log("kiv::local");
  for (auto lane : {ReplicaLane::read, ReplicaLane::write, ReplicaLane::centre}) {
    auto failed = test::run(state_.replica->run(lane, [](sqlite::Connection& db) -> core::Status {
      if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return core::fail(core::Error("no transaction"));
      (void)replica::set_meta(db, "probe", "lost");
      throw std::runtime_error("the job threw");
    }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().joined(), "replica work failed: the job threw");
    auto next = test::run(state_.replica->run(
        lane, [](sqlite::Connection& db) -> core::Status { return replica::set_meta(db, "probe", "kept"); }));
    EXPECT_TRUE(next) << next.error().joined();
    auto db = this->db();
    EXPECT_EQ(replica::get_meta(db, "probe"), "kept");
    must(replica::set_meta(db, "probe", "reset"));
  }
  EXPECT_NE(log.text().find("error replica work threw lane=centre error=replica work failed: the job threw"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(test::run(show_tasks(state_, api::ListQuery{})).status, 200u);
  EXPECT_EQ(test::run(show_events(state_, api::ListQuery{})).status, 200u);
}

}  // namespace
}  // namespace kiv::local
