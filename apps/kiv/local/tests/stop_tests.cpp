// The emergency stop as the service keeps it: the agent tasks' stop follows the flag whatever reports
// race, a report that changes nothing sets nothing, a sync cycle reads it first, and a stop that cannot
// be read at the start holds until the centre answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "helpers.hpp"
#include "kiv-agents/agent.hpp"
#include "local/base/live_tasks.hpp"
#include "local/routes/handlers.hpp"
#include "local/sync/stop_state.hpp"
#include "local/sync/sync.hpp"
#include "replica/db.hpp"
#include "testing/race.hpp"

namespace kiv::local {
namespace {

using test::must;

// Answers the control state it holds; every pull fails.
struct StopCentre final : testing::CentreDouble, std::enable_shared_from_this<StopCentre> {
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};

  core::Result<std::shared_ptr<centre_client::Centre>> at(std::string_view) const override {
    return std::const_pointer_cast<StopCentre>(shared_from_this());
  }
  boost::asio::awaitable<centre_client::PushResult> push(std::string_view, sync::PushRequest) override {
    co_return sync::PushResponse{};
  }
  boost::asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view, std::int64_t,
                                                                std::uint32_t) override {
    co_return core::fail(core::Error("down").context("server unreachable"));
  }
  boost::asio::awaitable<core::Result<sync::ControlStateResponse>> control(std::string_view) override {
    ++asked;
    sync::ControlStateResponse answer;
    answer.global_stop = stop;
    if (answer.global_stop) answer.reason = "from the centre";
    answer.updated_at = core::now_utc();
    co_return answer;
  }
};

// Its run ends at once.
struct QuickAgent final : agents::Agent {
  boost::asio::awaitable<api::AgentInfo> info() const override { co_return api::AgentInfo{}; }
  boost::asio::awaitable<core::Result<api::AgentInfo>> check_auth() const override {
    co_return api::AgentInfo{};
  }
  boost::asio::awaitable<core::Result<agents::AgentRunOutput>> run(api::AgentTask, agents::TaskEventSender,
                                                                   agents::RecordRun) const override {
    co_return agents::AgentRunOutput{"done", "ses1"};
  }
  boost::asio::awaitable<core::Result<bool>> cancel(std::string) const override { co_return false; }
};

class Stop : public test::Home {
 protected:
  void SetUp() override {
    Home::SetUp();
    centre_ = std::make_shared<StopCentre>();
    state_.centre = centre_;
    log_in();
  }
  void TearDown() override { state_.replica->stop(); }

  // Whether the agent tasks' stop is on: a task taken on now would be refused.
  static bool tasks_stopped(const LocalState& state) {
    auto probe = state.agents.live->add("probe", nullptr);
    if (probe) state.agents.live->remove(probe);
    return !probe;
  }

  std::shared_ptr<StopCentre> centre_;
};

// A stop frame, and the answer to GET /v1/control asked right after it and telling the stop is off: in
// whichever order they land, the tasks' stop ends as the flag does. The tasks' stop is slowed when it
// comes on, as a busy processor may slow it.
TEST_F(Stop, ALiveFrameAndAControlAnswerLeaveTheTasksStoppedAsTheFlagSays) {
  state_.on_stop = [tasks = state_.on_stop](bool active) {
    if (active) std::this_thread::sleep_for(std::chrono::microseconds(200));
    tasks(active);
  };
  for (int round = 0; round < 100; ++round) {
    (void)state_.set_stop(false, std::nullopt);
    ASSERT_FALSE(tasks_stopped(state_));
    const auto before = stop_changes(state_);
    int answered = 0;
    testing::race(2, [&](int i, const std::function<void()>& start) {
      start();
      if (i == 0) {
        KeptStop frame{true, "from a frame"};
        (void)test::run(keep_stop(state_, frame));
      } else {
        while (stop_changes(state_) == before) {
        }
        answered = static_cast<int>(test::run(show_control(state_)).status);
      }
    });
    ASSERT_EQ(answered, 200);
    const auto flag = state_.snapshot().stop_active;
    ASSERT_EQ(tasks_stopped(state_), flag) << "round " << round << ": the flag says " << flag;
  }
}

// A sync cycle whose pull fails has read the stop all the same; a report of the stop as it is changes
// nothing, and the tasks are stopped once.
TEST_F(Stop, ASyncCycleReadsTheStopFirstAndOnlyAChangeSetsIt) {
  int turned = 0;
  state_.on_stop = [&turned, tasks = state_.on_stop](bool active) {
    ++turned;
    tasks(active);
  };
  centre_->stop = true;
  for (int cycle = 0; cycle < 2; ++cycle) {
    auto failed = test::run(sync_now(state_));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().joined(), "server unreachable: down");
  }
  EXPECT_EQ(centre_->asked, 2);
  EXPECT_TRUE(state_.snapshot().stop_active);
  EXPECT_EQ(state_.snapshot().stop_reason, "from the centre");
  EXPECT_EQ(state_.snapshot().stop_changes, 1u);
  EXPECT_EQ(turned, 1);
  EXPECT_TRUE(tasks_stopped(state_));

  centre_->stop = false;
  ASSERT_FALSE(test::run(sync_now(state_)));
  EXPECT_FALSE(state_.snapshot().stop_active);
  EXPECT_EQ(turned, 2);
  EXPECT_FALSE(tasks_stopped(state_));
  auto db = this->db();
  EXPECT_EQ(replica::get_meta(db, replica::meta_key::kStop), R"({"active":false,"reason":null})");
}

// The device starts stopped: task starts and voice are refused as while a stop is on, until the centre's
// stop is read.
TEST_F(Stop, AStopThatCannotBeReadAtTheStartHoldsUntilTheCentreAnswers) {
  {
    auto db = this->db();
    must(replica::set_meta(db, replica::meta_key::kStop, "not a stop"));
  }
  auto started = must(LocalState::create(home_, centre_));
  {
    std::unique_lock lock(started.agents.agents->mutex);
    started.agents.agents->agents["opencode"] = std::make_shared<QuickAgent>();
  }
  auto restored = restore_kept_stop(started);
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().joined().starts_with("could not read the saved emergency stop"))
      << restored.error().joined();
  EXPECT_TRUE(started.snapshot().stop_active);
  EXPECT_EQ(started.snapshot().stop_reason, kStopUnread);

  api::AgentTask task;
  task.task_id = "t1";
  task.workspace = dir_.string();
  task.instructions = "work";
  auto refused = test::run(start_task(started, task));
  EXPECT_EQ(refused.status, 409u) << refused.body;
  EXPECT_NE(refused.body.find(kTasksDisabled), std::string::npos) << refused.body;
  EXPECT_EQ(test::run(toggle_listening(started)).status, 409u);

  EXPECT_EQ(test::run(show_control(started)).status, 200u);
  EXPECT_FALSE(started.snapshot().stop_active);
  EXPECT_FALSE(tasks_stopped(started));
  started.replica->stop();
}

}  // namespace
}  // namespace kiv::local
