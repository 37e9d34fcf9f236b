// A task's live event stream as its body's source gives it: stored events, then live ones in batches,
// and what a stream that falls behind the broadcast channel skips.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"
#include "http/event_stream.hpp"
#include "json/api.hpp"
#include "local/routes/handlers.hpp"
#include "replica/agents.hpp"

namespace kiv::local {
namespace {

namespace asio = boost::asio;
using test::at;
using test::must;

api::EventRecord progress(std::int64_t id, std::string task) {
  return api::EventRecord{
      id, api::AgentProgress{std::move(task), "line " + std::to_string(id), at("2026-01-01T00:00:00Z")}};
}

std::string frames(const std::vector<api::EventRecord>& records) {
  std::string out;
  for (const auto& r : records)
    out += "event: agent\nid: " + std::to_string(r.id) + "\ndata: " + json::to_text(r) + "\n\n";
  return out;
}

class TaskStream : public test::Home {
 protected:
  void SetUp() override {
    Home::SetUp();
    auto db = this->db();
    api::AgentTaskState task;
    task.task_id = "t";
    task.agent_id = "opencode";
    task.created_at = task.updated_at = at("2026-01-01T00:00:00Z");
    must(replica::save_agent_task(db, task));
    for (int i = 0; i < 2; ++i) {
      auto event = progress(0, "t").event;
      stored_.push_back(api::EventRecord{must(replica::save_agent_event(db, event)), event});
    }
  }
  void TearDown() override { state_.replica->stop(); }

  std::vector<api::EventRecord> stored_;
};

// One batch takes everything queued; past the channel's capacity the oldest are skipped without a
// word and the stream goes on, in order, with the oldest the channel still holds.
TEST_F(TaskStream, BatchesWhatIsQueuedAndSkipsWhatItFellBehindOn) {
  test::run([&]() -> asio::awaitable<void> {
    auto reply = co_await stream_task_events(state_, "t", api::EventsQuery{});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.stream);
    if (!reply.stream) co_return;
    auto& source = reply.stream->source;
    auto& channel = *state_.agents.events;
    const auto last_stored = stored_.back().id;

    http::EventBatch batch;
    EXPECT_TRUE(co_await source(batch));
    EXPECT_EQ(batch.take(), frames(stored_));

    // Queued while the stream was busy: a repeat of a stored one, another task's, then this task's.
    std::vector<api::EventRecord> sent;
    channel.send(live_event(stored_.back()));
    channel.send(live_event(progress(last_stored + 1, "u")));
    for (std::int64_t id = last_stored + 2; id < last_stored + 12; ++id) sent.push_back(progress(id, "t"));
    for (const auto& r : sent) channel.send(live_event(r));
    EXPECT_TRUE(co_await source(batch));
    EXPECT_EQ(batch.take(), frames(sent)) << "once each, in order, in one batch";

    // 700 more: the channel keeps the newest 512 of them.
    sent.clear();
    for (std::int64_t i = 0; i < 700; ++i) sent.push_back(progress(last_stored + 100 + i, i % 7 ? "t" : "u"));
    for (const auto& r : sent) channel.send(live_event(r));
    std::vector<api::EventRecord> kept;
    for (auto it = sent.end() - kAgentEventCapacity; it != sent.end(); ++it) {
      if (api::event_task_id(it->event) == "t") kept.push_back(*it);
    }
    EXPECT_TRUE(co_await source(batch));
    EXPECT_EQ(batch.take(), frames(kept));

    channel.send(live_event(progress(last_stored + 1000, "t")));
    channel.close();
    EXPECT_FALSE(co_await source(batch)) << "the channel's close ends the stream";
    EXPECT_EQ(batch.take(), frames({progress(last_stored + 1000, "t")})) << "after what was left";
  }());
}

}  // namespace
}  // namespace kiv::local
