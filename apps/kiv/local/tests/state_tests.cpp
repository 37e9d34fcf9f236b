// The shared state: its first values, the UI rules applied under its lock, and the agent hub.

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <limits>
#include <thread>

#include "helpers.hpp"
#include "local/state.hpp"
#include "local/ui_rules.hpp"

namespace kiv::local {
namespace {

namespace fs = std::filesystem;

using test::at;

class State : public test::Home {};

TEST_F(State, StartsFreshAndCreatesHomeAndToken) {
  auto s = state_.snapshot();
  EXPECT_EQ(s.ui.page, "VOICE");
  EXPECT_EQ(s.ui.volume, 70);
  EXPECT_EQ(s.ui.revision, 0u);
  EXPECT_FALSE(s.ui.paused);
  EXPECT_EQ(s.wake.backend, "none");
  EXPECT_FALSE(s.wake.active);
  EXPECT_FALSE(s.last_sync || s.last_error || s.voice_session);
  EXPECT_FALSE(s.stop_active);
  EXPECT_TRUE(fs::is_regular_file(home_ / "service-token"));
  EXPECT_EQ(state_.agents.agent_count(), 0u);

  // Copies share the runtime status.
  LocalState copy = state_;
  copy.set_stop_active(true);
  EXPECT_TRUE(state_.snapshot().stop_active);

  test::write_file(dir_ / "file", "x");
  auto failed = LocalState::create(dir_ / "file" / "home");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "could not create " + (dir_ / "file" / "home").string());
}

TEST_F(State, SyncAndErrorRecords) {
  state_.set_last_error("watch: server unreachable");
  EXPECT_EQ(state_.snapshot().last_error, "watch: server unreachable");
  state_.record_sync(std::nullopt);
  auto s = state_.snapshot();
  EXPECT_FALSE(s.last_error);
  ASSERT_TRUE(s.last_sync);
  state_.set_voice_session({"tok", at("2030-01-01T00:00:00Z"), sync::VoiceSessionKind::Realtime});
  state_.set_wake_active(true);
  s = state_.snapshot();
  EXPECT_EQ(s.voice_session->token, "tok");
  EXPECT_TRUE(s.wake.active);
}

TEST(UiRules, PauseEndsAtItsEndInstantAndNotBefore) {
  auto now = at("2026-03-01T10:00:00.5Z");
  auto ui = new_ui_state(at("2026-03-01T09:00:00Z"));
  ui.paused = true;
  EXPECT_FALSE(expire_pause(ui, now)) << "an untimed pause never ends by itself";
  auto later = now;
  later.nanos += 1;
  ui.pause_until = later;
  EXPECT_FALSE(expire_pause(ui, now));
  EXPECT_TRUE(ui.paused);
  ui.pause_until = now;
  EXPECT_TRUE(expire_pause(ui, now));
  EXPECT_FALSE(ui.paused);
  EXPECT_FALSE(ui.pause_until);
  EXPECT_EQ(ui.last_intent, "Pause timer elapsed; task view resumed");
  EXPECT_EQ(ui.revision, 1u);
  EXPECT_EQ(ui.updated_at, now);
}

TEST(UiRules, PatchesChangeOnlyWhatDiffers) {
  auto t0 = at("2026-03-01T09:00:00Z");
  auto t1 = at("2026-03-01T09:00:01Z");
  auto ui = new_ui_state(t0);

  api::UiStatePatch same;
  same.page = "VOICE";
  same.volume = 70;
  same.paused = false;
  EXPECT_FALSE(apply_patch(ui, same, t1));
  EXPECT_EQ(ui.revision, 0u);
  EXPECT_EQ(ui.updated_at, t0);

  api::UiStatePatch patch;
  patch.page = " Network ";
  patch.volume = 250;
  EXPECT_TRUE(apply_patch(ui, patch, t1));
  EXPECT_EQ(ui.page, "DEVICES");
  EXPECT_EQ(ui.volume, 100);
  EXPECT_EQ(ui.revision, 1u);
  EXPECT_EQ(ui.updated_at, t1);

  patch = {};
  patch.page = "weird";
  EXPECT_TRUE(apply_patch(ui, patch, t1));
  EXPECT_EQ(ui.page, "WEIRD");

  ui.revision = std::numeric_limits<std::uint64_t>::max();
  patch = {};
  patch.low_motion = true;
  EXPECT_TRUE(apply_patch(ui, patch, t0));
  EXPECT_EQ(ui.revision, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ui.updated_at, t0);
}

TEST(UiRules, PageWords) {
  EXPECT_EQ(canonical_page("mic"), "VOICE");
  EXPECT_EQ(canonical_page("QUEUE"), "TASKS");
  EXPECT_EQ(canonical_page("workers"), "AGENTS");
  EXPECT_EQ(canonical_page("Recall"), "MEMORY");
  EXPECT_EQ(canonical_page("emergency"), "POWER");
  EXPECT_EQ(canonical_page("chat"), "CONVERSATION");
  EXPECT_FALSE(canonical_page("kitchen"));
  EXPECT_FALSE(canonical_page("  "));
}

TEST_F(State, ExitRequestsAndTheirAcknowledgement) {
  auto first = state_.request_exit();
  auto second = state_.request_exit();
  ASSERT_TRUE(first.exit_request && second.exit_request);
  EXPECT_NE(*first.exit_request, *second.exit_request);
  EXPECT_EQ(second.last_intent, "Exit requested; desktop will close");
  EXPECT_EQ(second.revision, 2u);

  api::UiStatePatch ack;
  ack.exit_ack = *first.exit_request;
  auto unchanged = state_.apply_ui_patch(ack);
  EXPECT_EQ(unchanged.exit_request, second.exit_request);
  EXPECT_EQ(unchanged.revision, 2u);
  ack.exit_ack = *second.exit_request;
  auto cleared = state_.apply_ui_patch(ack);
  EXPECT_FALSE(cleared.exit_request);
  EXPECT_FALSE(cleared.exit_requested_at);
  EXPECT_EQ(cleared.revision, 3u);
  EXPECT_EQ(cleared.last_intent, "Exit requested; desktop will close");
  EXPECT_EQ(state_.apply_ui_patch(ack).revision, 3u) << "no request left to acknowledge";
}

TEST_F(State, DuePauseEndsBeforeAnyRead) {
  state_.update_runtime([](RuntimeStatus& s) {
    s.ui.paused = true;
    s.ui.pause_until = at("2000-01-01T00:00:00Z");
  });
  EXPECT_FALSE(state_.ui_state().paused);
  EXPECT_FALSE(state_.expire_pause());
  EXPECT_EQ(state_.snapshot().ui.revision, 1u);
}

TEST(AgentEvents, ReceiversGetOnlyLaterEventsAndHearOfLag) {
  AgentEventChannel channel(4);
  channel.send({1, {}});
  auto late = channel.subscribe();
  EXPECT_FALSE(late.try_recv()) << "an event sent before subscribing is not received";
  for (std::int64_t id = 2; id <= 7; ++id) EXPECT_EQ(channel.send({id, {}}), 1u);

  auto lag = late.try_recv();
  ASSERT_TRUE(lag);
  EXPECT_EQ(lag->kind, Received::Kind::Lagged);
  EXPECT_EQ(lag->missed, 2u);
  for (std::int64_t id = 4; id <= 7; ++id) {
    auto got = late.try_recv();
    ASSERT_TRUE(got && got->kind == Received::Kind::Event);
    EXPECT_EQ(got->event.id, id);
  }
  EXPECT_FALSE(late.try_recv());
  channel.close();
  EXPECT_EQ(late.try_recv()->kind, Received::Kind::Closed);
}

TEST(AgentEvents, WaitingReceiverWakesOnSend) {
  AgentEventChannel channel;
  auto rx = channel.subscribe();
  boost::asio::io_context io;
  std::optional<Received> got;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { got = co_await rx.recv(); }, boost::asio::detached);
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    channel.send({42, {}});
  });
  auto started = std::chrono::steady_clock::now();
  io.run();
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->event.id, 42);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace kiv::local
