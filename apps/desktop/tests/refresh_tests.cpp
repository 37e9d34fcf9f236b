// The refresh cycle: adoption of the shared UI state, the cache, the intent notice, the exit
// handshake, the timer, and what a service that never answers costs.

#include <gtest/gtest.h>

#include "desktop/refresh.hpp"
#include "host_fixture.hpp"
#include "json/api.hpp"

namespace kiv::desktop::test {
namespace {

using namespace std::chrono_literals;

TEST(ExitRule, AnsweredWhileAtMostSixtySecondsOldOrInTheFuture) {
  const core::UtcTime now = at("2026-05-01T12:00:00.500Z");
  struct Case {
    std::string requested_at;
    bool fresh;
  };
  const Case cases[] = {
      {"2026-05-01T12:00:00.500Z", true},
      {"2026-05-01T11:59:00.500Z", true},
      {"2026-05-01T11:59:00.499999999Z", false},
      {"2026-05-01T11:59:00.500000001Z", true},
      {"2026-05-01T13:00:00Z", true},
      {"2026-05-01T11:58:00Z", false},
      {"2026-05-01T14:59:00.500+03:00", true},
      {"1970-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exit_request_is_fresh(at(c.requested_at), now), c.fresh) << c.requested_at;
}

TEST(TimerSchedule, ALateTickMovesTheSchedule) {
  using std::chrono::steady_clock;
  const steady_clock::time_point due{std::chrono::seconds(100)};
  struct Case {
    std::chrono::milliseconds late;
    std::chrono::milliseconds next;  // after `due`
  };
  const Case cases[] = {{0ms, 5000ms}, {4ms, 5000ms}, {6ms, 5006ms}, {12000ms, 17000ms}};
  for (const auto& c : cases) EXPECT_EQ(next_tick(due, due + c.late, 5000ms) - due, c.next) << c.late.count();
}

class Refresh : public HostTest {
 protected:
  // One refresh, then the window's queue run dry.
  void refresh_once() {
    std::promise<void> done;
    trigger_refresh(ctx, [&] { done.set_value(); });
    done.get_future().wait();
    window.pump();
  }
};

TEST_F(Refresh, AdoptsTheSharedUiStateAndShowsItsIntentOncePerRevision) {
  DashboardSnapshot s;
  s.status = status();
  s.ui = ui("DEVICES", 4);
  s.ui->paused = true;
  s.ui->low_motion = true;
  s.ui->volume = 150;  // capped on adoption
  s.ui->last_intent = "Navigate to devices";
  serve_snapshot(service, s);

  refresh_once();
  DesktopState state = ctx.shared->state.get();
  EXPECT_EQ(state.page, "DEVICES");
  EXPECT_TRUE(state.paused);
  EXPECT_TRUE(state.low_motion);
  EXPECT_EQ(ctx.shared->last_ui_revision.get(), 4u);
  EXPECT_TRUE(ctx.shared->last_snapshot.get().status.has_value());
  CueRecord cues = recorded_cues();
  EXPECT_EQ(cues.played, std::vector{sounds::SoundCue::tab(3)});
  EXPECT_EQ(cues.volumes, std::vector<std::uint8_t>{100});
  EXPECT_EQ(window.text(TextProperty::current_page), "DEVICES");
  EXPECT_TRUE(window.low_motion_enabled());
  EXPECT_TRUE(window.flag(FlagProperty::pause_active));
  // The style first, then the view, then the intent over the view's status line.
  const auto& w = window.writes();
  EXPECT_EQ(w.front(), "low_motion_enabled=true");
  EXPECT_EQ(w.back(), "notice_text=Navigate to devices");
  EXPECT_EQ(window.notices().size(), 2u);

  // The same revision again: no cue, no style, no intent.
  window.clear_writes();
  clear_recorded_cues();
  refresh_once();
  EXPECT_EQ(window.notices(), std::vector<std::string>{"desk · 0 devices · 0 agents · 7 events · 2 queued"});
  EXPECT_TRUE(recorded_cues().played.empty());
  EXPECT_EQ(window.writes().front(), "notice_text=desk · 0 devices · 0 agents · 7 events · 2 queued");

  // A new revision shows the same text again; one that went down (a restarted service) too; a new
  // one without intent shows nothing more.
  for (std::uint64_t revision : {5u, 1u}) {
    s.ui->revision = revision;
    serve_snapshot(service, s);
    window.clear_writes();
    refresh_once();
    EXPECT_EQ(window.notices().back(), "Navigate to devices") << revision;
  }
  s.ui->revision = 9;
  s.ui->last_intent.reset();
  serve_snapshot(service, s);
  window.clear_writes();
  refresh_once();
  EXPECT_EQ(window.notices().size(), 1u);
}

TEST_F(Refresh, PageCaseCountsAndAnUnreadableUiStateAdoptsNothing) {
  DashboardSnapshot s;
  s.status = status();
  s.ui = ui("voice", 2);
  s.ui->volume = 0;
  serve_snapshot(service, s);
  refresh_once();
  EXPECT_EQ(ctx.shared->state.get().page, "voice");
  EXPECT_EQ(recorded_cues().played, std::vector{sounds::SoundCue::tab(tab_cue_index("voice"))});
  EXPECT_EQ(recorded_cues().volumes, std::vector<std::uint8_t>{0});

  // A volume of 300 is no UiState: the ui part is absent and nothing is adopted, yet the cache and
  // the window follow the rest of the snapshot.
  clear_recorded_cues();
  std::string text = json::to_text(ui("MEMORY", 3));
  text.replace(text.find("\"volume\":70"), 11, "\"volume\":300");
  service.route("GET", "/v1/ui", 200, text);
  service.route("GET", "/v1/status", 200, json::to_text(status("other")));
  window.clear_writes();
  refresh_once();
  EXPECT_EQ(ctx.shared->state.get().page, "voice");
  EXPECT_EQ(ctx.shared->last_ui_revision.get(), 2u);
  EXPECT_TRUE(recorded_cues().played.empty());
  EXPECT_TRUE(recorded_cues().volumes.empty());
  EXPECT_FALSE(ctx.shared->last_snapshot.get().ui.has_value());
  EXPECT_EQ(window.notices(), std::vector<std::string>{"other · 0 devices · 0 agents · 7 events · 2 queued"});
}

TEST_F(Refresh, LowMotionFromStartUpIsSwitchedOffByTheService) {
  ctx.shared->state.update([](DesktopState& s) { s.low_motion = !s.low_motion; });
  DashboardSnapshot s;
  s.ui = ui();
  serve_snapshot(service, s);
  refresh_once();
  EXPECT_FALSE(ctx.shared->state.get().low_motion);
  EXPECT_EQ(window.writes().front(), "low_motion_enabled=false");
}

TEST_F(Refresh, AFreshExitRequestIsAcknowledgedOnceAndClosesTheWindow) {
  DashboardSnapshot s;
  s.status = status();
  s.ui = exit_requested(id(77), 8);
  serve_snapshot(service, s);
  Canned ack;
  ack.body = json::to_text(ui());
  ack.delay = 300ms;  // the acknowledgement stays in flight while the other refreshes look
  service.route("POST", "/v1/ui/state", ack);

  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) trigger_refresh(ctx, [&] { ++finished; });
  ASSERT_TRUE(settle([&] { return window.quit_requested(); }));
  EXPECT_EQ(finished.load(), 5);
  auto acks = service.seen();
  std::erase_if(acks, [](const SeenRequest& r) { return r.method != "POST"; });
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].target, "/v1/ui/state");
  EXPECT_EQ(acks[0].body, R"({"exit_ack":"00000000-0000-4000-8000-000000000077"})");
  EXPECT_TRUE(window.hidden());
  EXPECT_FALSE(ctx.shared->exit_handled.load());
  auto notices = window.notices();
  EXPECT_NE(std::find(notices.begin(), notices.end(), "Exit requested; desktop will close"), notices.end());
}

TEST_F(Refresh, StaleOrHalfExitRequestsAreIgnoredAndAFailedAckStillCloses) {
  struct Case {
    std::optional<core::Uuid> request;
    std::optional<core::UtcTime> at;
  };
  auto now = core::now_utc();
  auto old = now;
  old.seconds -= 61;
  const Case ignored[] = {{id(1), old}, {id(1), std::nullopt}, {std::nullopt, now}};
  for (const auto& c : ignored) {
    DashboardSnapshot s;
    s.ui = ui();
    s.ui->exit_request = c.request;
    s.ui->exit_requested_at = c.at;
    serve_snapshot(service, s);
    refresh_once();
    quiet(100ms);
    EXPECT_EQ(service.count("POST", "/"), 0u);
    EXPECT_FALSE(window.quit_requested());
  }

  DashboardSnapshot s;
  s.ui = ui();
  s.ui->exit_request = id(2);
  s.ui->exit_requested_at = now;
  serve_snapshot(service, s);
  service.route("POST", "/v1/ui/state", 500, R"({"error":"down"})");
  window.clear_writes();
  refresh_once();
  ASSERT_TRUE(settle([&] { return window.quit_requested(); }));
  EXPECT_EQ(window.notices().size(), 1u);  // the view only: a failed acknowledgement shows nothing
}

// A service that accepts connections and never answers: every request ends at its time limit and
// a timer tick is skipped while the previous timer refresh still waits, so sockets do not pile up;
// a refresh asked for meanwhile still runs at once.
TEST_F(Refresh, AHungServiceHoldsFewSockets) {
  Canned silent;
  silent.mode = Canned::Mode::silent;
  service.answer_all(silent);
  ctx.client.request_limit = 100ms;  // a pass of ten requests lasts about a second

  // Scaled down: ticks ten times as often as a pass of ten requests takes, as 5 s ticks beside 5 s
  // requests would be.
  spawn_detached(ctx.runtime, refresh_timer(ctx, 100ms));
  ASSERT_TRUE(seen(1, "GET", "/v1/status"));
  trigger_refresh(ctx);  // the refresh button while the timer's refresh hangs
  ASSERT_TRUE(seen(2, "GET", "/v1/status"));
  quiet(3000ms);
  // The timer's pass and the button's; one more while a closed socket's end is still on its way.
  EXPECT_LE(service.most_open_connections(), 3u);
  // About one timer pass per second instead of one per tick.
  EXPECT_LE(service.count("GET", "/v1/status"), 6u);
  EXPECT_GE(service.count("GET", "/v1/status"), 3u);
}

TEST_F(Refresh, TheTimersFirstTickIsImmediate) {
  spawn_detached(ctx.runtime, refresh_timer(ctx, std::chrono::hours(1)));
  EXPECT_TRUE(seen(1, "GET", "/v1/ui"));
}

}  // namespace
}  // namespace kiv::desktop::test
