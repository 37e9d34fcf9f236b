// A task's cancel against the end of its run, over an agent whose run ends just as the cancel reaches
// it, as OpenCode does when it exits by itself at that moment.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "json/api.hpp"
#include "kiv-agents/agent.hpp"
#include "local/routes/handlers.hpp"
#include "replica/agents.hpp"
#include "testing/event_deadline.hpp"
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

}  // namespace
}  // namespace kiv::local
