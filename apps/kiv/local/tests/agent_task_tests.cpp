// A task's cancel against the end of its run, over an agent whose run ends just as the cancel reaches
// it, as OpenCode does when it exits by itself at that moment; and the runner's records, over an agent
// that puts a process group of its own on record.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "json/api.hpp"
#include "kiv-agents/agent.hpp"
#include "local/agents/task_recovery.hpp"
#include "local/routes/handlers.hpp"
#include "process/child.hpp"
#include "process/group_mark.hpp"
#include "replica/agents.hpp"
#include "testing/event_deadline.hpp"
#include "testing/log_capture.hpp"
#include "testing/proc.hpp"

namespace kiv::local {
namespace {

namespace asio = boost::asio;
using Status = api::AgentTaskStatus;
using Gate = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Its run waits until a cancel comes, then ends as a run that succeeded; the cancel answers what
// OpenCode's does once the process has gone: nothing left to stop (false), or a process seen to have
// ended (true).
class EndingAgent final : public agents::Agent {
 public:
  explicit EndingAgent(bool cancel_answer) : cancel_answer_(cancel_answer) {}

  asio::awaitable<api::AgentInfo> info() const override { co_return api::AgentInfo{}; }
  asio::awaitable<core::Result<api::AgentInfo>> check_auth() const override { co_return api::AgentInfo{}; }
  asio::awaitable<core::Result<agents::AgentRunOutput>> run(api::AgentTask, agents::TaskEventSender,
                                                            agents::RecordRun) const override {
    Gate gate(co_await asio::this_coro::executor, 1);
    gate_.store(&gate);
    running_.set_value();
    co_await gate.async_receive(asio::use_awaitable);
    co_return agents::AgentRunOutput{"all done", "ses1"};
  }
  asio::awaitable<core::Result<bool>> cancel(std::string) const override {
    if (auto* gate = gate_.exchange(nullptr)) gate->try_send(boost::system::error_code{});
    co_return cancel_answer_;
  }

  std::future<void> running() const { return running_.get_future(); }

 private:
  bool cancel_answer_;
  mutable std::promise<void> running_;
  mutable std::atomic<Gate*> gate_{nullptr};
};

class TaskCancel : public test::Home {
 protected:
  void TearDown() override { state_.replica->stop(); }

  std::vector<std::string> event_types(const std::string& id) const {
    auto db = this->db();
    auto records = test::must(replica::list_agent_events(db, id, 0, 1000));
    std::vector<std::string> out;
    for (const auto& r : records) out.emplace_back(api::event_type(r.event));
    return out;
  }
};

TEST_F(TaskCancel, ACancelThatLandsAsTheRunEndsEndsTheTaskCancelled) {
  for (bool answer : {false, true}) {
    const std::string id = answer ? "found-ended" : "found-nothing";
    auto agent = std::make_shared<EndingAgent>(answer);
    auto running = agent->running();
    {
      std::unique_lock lock(state_.agents.agents->mutex);
      state_.agents.agents->agents["opencode"] = agent;
    }
    api::AgentTask task;
    task.task_id = id;
    task.workspace = dir_.string();
    task.instructions = "work";
    auto started = test::run(start_task(state_, task));
    ASSERT_EQ(started.status, 200u) << started.body;
    ASSERT_EQ(running.wait_for(testing::kEventDeadline), std::future_status::ready) << id;

    auto cancelled = test::run(cancel_task(state_, id));
    EXPECT_EQ(cancelled.status, 200u) << id;
    EXPECT_EQ(cancelled.body, "true") << id;
    // Reported cancelled once the cancel has answered, and nothing of a completion ever follows.
    auto record = test::run(show_task(state_, id));
    EXPECT_NE(record.body.find(R"("status":"cancelled")"), std::string::npos) << id << ": " << record.body;
    std::vector<std::string> types;
    EXPECT_TRUE(testing::eventually(
        [&] {
          types = event_types(id);
          return !types.empty() && types.back() != "started";
        },
        testing::kEventDeadline));
    EXPECT_EQ(types, (std::vector<std::string>{"started", "cancelled"})) << id;
    EXPECT_TRUE(
        testing::eventually([&] { return state_.agents.live->count() == 0; }, testing::kEventDeadline));
    EXPECT_NE(test::run(show_task(state_, id)).body.find(R"("status":"cancelled")"), std::string::npos) << id;
  }
}

// Its run starts a process in a group of its own, puts it on record, and waits until it is let go.
class RecordingAgent final : public agents::Agent {
 public:
  asio::awaitable<api::AgentInfo> info() const override { co_return api::AgentInfo{}; }
  asio::awaitable<core::Result<api::AgentInfo>> check_auth() const override { co_return api::AgentInfo{}; }
  asio::awaitable<core::Result<agents::AgentRunOutput>> run(api::AgentTask, agents::TaskEventSender,
                                                            agents::RecordRun record) const override {
    process::Command sleeper{
        .program = "sleep", .args = {"300"}, .own_group = true, .kill_on_release = false};
    auto child = process::spawn(sleeper);
    if (!child) co_return core::fail(core::Error("could not start sleep"));
    const pid_t pid = child->pid();
    child->detach();
    record(agents::StartedRun{process::mark_group(pid), std::nullopt});
    Gate gate(co_await asio::this_coro::executor, 1);
    gate_.store(&gate);
    started_.set_value(pid);
    co_await gate.async_receive(asio::use_awaitable);
    co_return agents::AgentRunOutput{"all done", "ses1"};
  }
  asio::awaitable<core::Result<bool>> cancel(std::string) const override { co_return false; }

  std::future<pid_t> started() const { return started_.get_future(); }
  void let_go() const {
    if (auto* gate = gate_.exchange(nullptr)) gate->try_send(boost::system::error_code{});
  }

 private:
  mutable std::promise<pid_t> started_;
  mutable std::atomic<Gate*> gate_{nullptr};
};

class TaskRecords : public TaskCancel {
 protected:
  std::shared_ptr<RecordingAgent> install_agent() {
    auto agent = std::make_shared<RecordingAgent>();
    std::unique_lock lock(state_.agents.agents->mutex);
    state_.agents.agents->agents["opencode"] = agent;
    return agent;
  }
  api::AgentTask task(const std::string& id) const {
    api::AgentTask out;
    out.task_id = id;
    out.workspace = dir_.string();
    out.instructions = "work";
    return out;
  }
  Status status_of(const std::string& id) const {
    auto db = this->db();
    auto record = test::must(replica::get_agent_task(db, id));
    return record ? record->status : Status::Queued;
  }
  void finish(const RecordingAgent& agent, const std::string& id) {
    agent.let_go();
    EXPECT_TRUE(
        testing::eventually([&] { return status_of(id) == Status::Completed; }, testing::kEventDeadline));
    EXPECT_TRUE(
        testing::eventually([&] { return state_.agents.live->count() == 0; }, testing::kEventDeadline));
  }
};

// A service that dies while the run lasts leaves its record behind: the next start finds the task
// "running" and the run's process group, and ends both.
TEST_F(TaskRecords, ARestartFindsTheRunRecord) {
  auto agent = install_agent();
  auto started = agent->started();
  ASSERT_EQ(test::run(start_task(state_, task("r1"))).status, 200u);
  ASSERT_EQ(started.wait_for(testing::kEventDeadline), std::future_status::ready);
  const pid_t pid = started.get();
  ASSERT_TRUE(testing::alive(pid));
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto db = this->db();
        return test::must(replica::list_agent_runs(db)).size() == 1;
      },
      testing::kEventDeadline));
  EXPECT_EQ(status_of("r1"), Status::Running);

  EXPECT_EQ(test::must(end_interrupted_tasks(home_)), 1u);
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(pid); }));
  EXPECT_EQ(status_of("r1"), Status::Failed);
  finish(*agent, "r1");
}

// The state and run records that cannot be written are logged, and the task goes on to its end.
TEST_F(TaskRecords, ARecordThatCannotBeWrittenIsLogged) {
  {
    auto db = this->db();
    ASSERT_TRUE(
        db.exec("CREATE TRIGGER refuse_running BEFORE UPDATE ON agent_tasks WHEN NEW.status = 'running' "
                "BEGIN SELECT RAISE(ABORT, 'running refused by the test'); END; "
                "CREATE TRIGGER refuse_runs BEFORE INSERT ON agent_task_runs "
                "BEGIN SELECT RAISE(ABORT, 'run refused by the test'); END;"));
  }
  testing::LogCapture log("kiv::local");
  auto agent = install_agent();
  auto started = agent->started();
  ASSERT_EQ(test::run(start_task(state_, task("w1"))).status, 200u);
  ASSERT_EQ(started.wait_for(testing::kEventDeadline), std::future_status::ready);
  const pid_t pid = started.get();
  EXPECT_TRUE(testing::eventually([&] {
    const auto text = log.text();
    return text.find("run refused by the test") != std::string::npos;
  }));
  finish(*agent, "w1");
  ::kill(-pid, SIGKILL);
  const auto text = log.text();
  EXPECT_NE(
      text.find(
          R"(warning agent task state not saved task_id="w1" status=running error=could not save agent task: )"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("running refused by the test"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(warning agent task run not recorded task_id="w1" error=could not save agent run: )"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace kiv::local
