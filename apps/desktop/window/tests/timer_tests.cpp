// The window's tickers on the tests' clock: the boot and the staged reveal, bands, sheens, low
// motion and its return, blink phases across updates, the demo cycle and unbounded angles.

#include <QSignalSpy>
#include <cmath>

#include "window_fixture.hpp"

namespace kiv::desktop::test {
namespace {

// In order of reveal. The names are prefixes of property and ticker names, and the index also
// selects the entry in kCards and in the delays of the first test, so the three lists must keep
// the same order.
const char* const kPanels[] = {"agents", "devices",      "activity",   "task",
                               "chat",   "notification", "transcripts"};
const char* const kCards[] = {"agents_card", "devices_card",      "activity_card",   "task_card",
                              "chat_card",   "notification_card", "transcripts_card"};

// Joins prefix and suffix: "agents" and "_panel_shown" give "agents_panel_shown". The result is a
// temporary, so its c_str() may be used only within the same expression.
std::string flag(const char* panel, const char* what) {
  return std::string(panel) + what;
}

using Timers = WindowTest;

TEST_F(Timers, BootsAt80AndRevealsEachPanelOnceAtItsDelay) {
  // The spies are attached before the clock moves, so that no trigger is missed. They sit behind
  // pointers because a QSignalSpy cannot be copied into a vector.
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (const char* panel : kPanels) {
    spies.push_back(
        std::make_unique<QSignalSpy>(find(flag(panel, "_reveal_timer").c_str()), SIGNAL(triggered())));
  }
  advance(79);
  EXPECT_FALSE(get("boot_started").toBool());
  advance(1);
  EXPECT_TRUE(get("boot_started").toBool());
  EXPECT_FALSE(running("boot_timer"));

  const int delays[] = {90, 190, 280, 370, 460, 550, 550};
  // Time since the window was made. Agents is due at 80 + 90 = 170, so the clock goes 89 ms to
  // 169, where it must still be hidden, and then 1 ms more.
  int at = 80;
  for (std::size_t i = 0; i < std::size(kPanels); ++i) {
    int due = 80 + delays[i];
    // Notification and transcripts share the delay 550. For the second of them the clock already
    // stands at 630, so only the shown state is left to check.
    if (due > at) {
      advance(due - 1 - at);
      EXPECT_FALSE(get(flag(kPanels[i], "_panel_shown").c_str()).toBool()) << kPanels[i];
      advance(1);
      at = due;
    }
    EXPECT_TRUE(get(flag(kPanels[i], "_panel_shown").c_str()).toBool()) << kPanels[i];
  }
  // Long enough for the fades to end and for a repeating reveal timer to betray itself with a
  // second trigger.
  advance(3000);
  for (std::size_t i = 0; i < std::size(kPanels); ++i) {
    EXPECT_EQ(spies[i]->count(), 1) << kPanels[i];
    EXPECT_EQ(item(kCards[i])->opacity(), 1.0) << kCards[i];
  }
}

TEST_F(Timers, BandsWrapPastTheirCardsHeight) {
  struct Case {
    const char* panel;
    int reveal;         // ms after the boot
    int ticks_to_wrap;  // limits 112, 214 and 292: -24, -21, ... until the tick past the limit
  };
  // Chat's 46th value would be -24 + 3 * 46 = 114, past 112, so it wraps; the tick before holds
  // 111. Likewise activity goes from 213 and agents from 291. The wraps fall 1564, 2200 and 2634
  // ms after the boot, and the order matters because the clock only moves forward here.
  const Case cases[] = {{"chat", 460, 46}, {"activity", 280, 80}, {"agents", 90, 106}};  // in time order
  advance(80);
  const std::int64_t boot = clock.now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.panel);
    std::string band = flag(c.panel, "_band_y");
    // Goes to an absolute moment, one tick before the wrap, whatever time the earlier cases used:
    // for chat 460 + 24 * 45 = 1540 ms after the boot.
    advance(boot + c.reveal + 24 * (c.ticks_to_wrap - 1) - clock.now());
    EXPECT_EQ(get(band.c_str()).toDouble(), -24 + 3 * (c.ticks_to_wrap - 1));
    advance(24);
    EXPECT_EQ(get(band.c_str()).toDouble(), -24);
  }
}

TEST_F(Timers, SheensRunWhileHoveredAndWrapPastTheirButton) {
  // SYNC: -90, -81, ..., 117 on the 23rd tick; the 24th computes 126 and stores -90.
  hover({1175, 60});
  ASSERT_TRUE(running("sync_button_sheen_timer"));
  advance(18 * 23);
  EXPECT_EQ(get("sync_button_sheen_x").toDouble(), 117);
  advance(18);
  EXPECT_EQ(get("sync_button_sheen_x").toDouble(), -90);
  // Three steps of 9 from -90 leave the strip at -63, the position that must survive the pause.
  advance(18 * 3);
  // Leaving stops the strip where it is; coming back continues from there one interval later.
  hover({700, 880});
  EXPECT_FALSE(running("sync_button_sheen_timer"));
  // A ticker still running would make 27 steps in this time.
  advance(500);
  EXPECT_EQ(get("sync_button_sheen_x").toDouble(), -63);
  hover({1175, 60});
  advance(17);
  EXPECT_EQ(get("sync_button_sheen_x").toDouble(), -63);
  advance(1);
  EXPECT_EQ(get("sync_button_sheen_x").toDouble(), -54);
}

TEST_F(Timers, DemoNextSheenHoldsItsLimitOnceBeforeWrapping) {
  set("demo_mode", true);
  hover({1350, 60});
  ASSERT_TRUE(running("demo_next_button_sheen_timer"));
  // 28 steps of 9 from -90 land exactly on 162. The limit itself is stored, as only a value beyond
  // it wraps; the 29th step would give 171 and goes back to -90.
  advance(18 * 28);
  EXPECT_EQ(get("demo_next_button_sheen_x").toDouble(), 162);
  advance(18);
  EXPECT_EQ(get("demo_next_button_sheen_x").toDouble(), -90);
}

TEST_F(Timers, LowMotionStopsEverythingAndItsEndRunsTheRevealsAgain) {
  // Set before the 80 ms boot is due, so the boot is held back too.
  low_motion(true);
  EXPECT_EQ(clock.running(), 0u);
  advance(2000);
  EXPECT_FALSE(get("boot_started").toBool());
  for (std::size_t i = 0; i < std::size(kPanels); ++i) {
    EXPECT_FALSE(get(flag(kPanels[i], "_panel_shown").c_str()).toBool()) << kPanels[i];
    // The cards are fully opaque although their panels do not count as shown: without motion the
    // content must not depend on the reveal.
    EXPECT_EQ(item(kCards[i])->opacity(), 1.0) << kCards[i];
  }
  EXPECT_EQ(get("scanline_y").toDouble(), 82);

  // Off again: the cards fade out and come back one by one at their full delays.
  low_motion(false);
  advance(80);
  EXPECT_TRUE(get("boot_started").toBool());
  EXPECT_LT(item("agents_card")->opacity(), 1.0);
  advance(90);
  EXPECT_TRUE(get("agents_panel_shown").toBool());
  EXPECT_FALSE(get("devices_panel_shown").toBool());
  // Times count from the end of low motion: 80 + 90 = 170 has passed, this goes on to 600, and
  // notification is due at 80 + 550 = 630.
  advance(600 - 170);
  EXPECT_EQ(item("notification_card")->opacity(), 0.0);
  EXPECT_FALSE(get("notification_panel_shown").toBool());
  advance(30);
  EXPECT_TRUE(get("notification_panel_shown").toBool());

  for (const char* card : kCards) {
    advance(1000);
    EXPECT_EQ(item(card)->opacity(), 1.0) << card;
  }
}

TEST_F(Timers, LowMotionHalfWayThroughTheRevealKeepsWhatIsShown) {
  // 270 ms is exactly when devices is due; activity would follow at 360.
  advance(80 + 190);
  EXPECT_TRUE(get("devices_panel_shown").toBool());
  low_motion(true);
  advance(1000);
  EXPECT_FALSE(get("activity_panel_shown").toBool());
  // The remaining reveals start again with their full interval.
  low_motion(false);
  // The boot is already done, so activity needs its 280 ms alone. Had the timer kept its remaining
  // 90 ms, it would be shown by now.
  advance(279);
  EXPECT_FALSE(get("activity_panel_shown").toBool());
  advance(1);
  EXPECT_TRUE(get("activity_panel_shown").toBool());
  EXPECT_TRUE(get("agents_panel_shown").toBool());
  EXPECT_TRUE(get("devices_panel_shown").toBool());
}

TEST_F(Timers, RepeatedUpdatesKeepABlinksPhase) {
  advance(80 + 90);  // the agents card is shown now; its dot flips every 560 ms from here
  for (int step = 0; step < 6; ++step) {
    // The refreshes come closer together than one 560 ms blink, so a blink restarted by each of
    // them would not flip at all in this loop.
    advance(200);
    // What every refresh does: all properties and lists again, and the motion mode unchanged.
    window->set_text(TextProperty::notice_text, "desk · 0 devices");
    window->set_flag(FlagProperty::pause_active, false);
    window->set_rows(RowsProperty::worker_rows, {{"<>", "opencode", "READY", true}});
    window->set_lines(LinesProperty::log_lines, {"a", "b"});
    window->set_low_motion_enabled(false);
  }
  // 1200 ms after the reveal: flipped at 560 and 1120 only.
  EXPECT_FALSE(get("agents_status_lit").toBool());
  // The third flip is due at 3 * 560 = 1680. This is the telling check: a blink restarted by the
  // last refresh at 1200 would flip only at 1760.
  advance(1680 - 1200 - 1);
  EXPECT_FALSE(get("agents_status_lit").toBool());
  advance(1);
  EXPECT_TRUE(get("agents_status_lit").toBool());
}

TEST_F(Timers, TheDemoCycleIsDormantUntilDemoModeAndThenSteps) {
  // Longer than three demo steps of 6200 ms, so a cycle that was already running would show.
  advance(20000);
  EXPECT_EQ(get("demo_step").toInt(), 0);
  EXPECT_EQ(get("boot_line_count").toInt(), 0);

  set("demo_mode", true);
  struct Step {
    const char* state;
    bool listening;
    const char* caption;
    const char* button;
  };
  const Step steps[] = {{"LISTENING", true, "KIV IS LISTENING...", "PAUSE"},
                        {"THINKING", false, "PROCESSING YOUR REQUEST...", "LISTEN"},
                        {"WORKING", false, "COORDINATING AGENTS...", "LISTEN"},
                        {"IDLE", false, "READY WHEN YOU ARE", "LISTEN"}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    advance(6200);
    // The step counts 1, 2, 3 and then returns to 0, while the texts checked below belong to entry
    // i.
    EXPECT_EQ(get("demo_step").toInt(), (i + 1) % 4);
    EXPECT_EQ(get("assistant_state").toString(), steps[i].state);
    EXPECT_EQ(get("voice_listening").toBool(), steps[i].listening);
    EXPECT_EQ(get("assistant_caption").toString(), steps[i].caption);
    EXPECT_EQ(get("voice_pill_text").toString(), steps[i].state);
    EXPECT_EQ(get("voice_button_text").toString(), steps[i].button);
  }
  // 24 800 ms of 920 ms boot-line steps: 26 of them, 0 1 2 3 4 0 ...
  EXPECT_EQ(get("boot_line_count").toInt(), 26 % 5);
}

TEST_F(Timers, HugeAnglesStillTurn) {
  // As 32-bit floats these would no longer change: 1e9 + 0.5 rounds back to 1e9.
  QObject* core = find("assistant_core");
  core->setProperty("spin_angle", 1e9);
  QQuickItem* arc = item("arc_turn");
  advance(20);
  double spin = core->property("spin_angle").toDouble();
  EXPECT_GT(spin, 1e9);
  // The stored angle grows without bound; the rotation drawn is its remainder by 360.
  EXPECT_DOUBLE_EQ(arc->rotation(), std::fmod(spin, 360.0));
  advance(20);
  EXPECT_GT(core->property("spin_angle").toDouble(), spin);
  EXPECT_NE(arc->rotation(), std::fmod(spin, 360.0));

  QObject* stripe = find("task_activity_stripe");
  stripe->setProperty("angle", 1e9);
  advance(24);
  // One 24 ms tick adds 9, and a double holds 1e9 + 9 exactly.
  EXPECT_EQ(stripe->property("angle").toDouble(), 1e9 + 9);
  EXPECT_EQ(qobject_cast<QQuickItem*>(find("spinner_rotor", stripe))->rotation(), std::fmod(1e9 + 9, 360.0));
}

TEST_F(Timers, PauseFreezesTheEmblemAndTheLevelWalksToItsTarget) {
  QObject* core = find("assistant_core");
  window->set_level(LevelProperty::assistant_level, 0.52f);
  // 25 ticks of 20 ms bring the level close to its target, hence the tolerance.
  advance(20 * 25);
  EXPECT_NEAR(core->property("level").toDouble(), 0.52, 0.012);
  window->set_flag(FlagProperty::pause_active, true);
  double orbit = core->property("orbit_angle").toDouble();
  double level = core->property("level").toDouble();
  // The new target arrives during the pause and lies above the present level, so the walk must
  // wait and then go upwards.
  window->set_level(LevelProperty::assistant_level, 1.0f);
  advance(1000);
  EXPECT_EQ(core->property("orbit_angle").toDouble(), orbit);
  EXPECT_EQ(core->property("level").toDouble(), level);
  window->set_flag(FlagProperty::pause_active, false);
  advance(20);
  EXPECT_GT(core->property("orbit_angle").toDouble(), orbit);
  EXPECT_GT(core->property("level").toDouble(), level);
}

}  // namespace
}  // namespace kiv::desktop::test
