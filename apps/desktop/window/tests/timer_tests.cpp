// The window's tickers on the tests' clock: the boot and the staged reveal, bands, sheens, low
// motion and its return, blink phases across updates, the demo cycle and unbounded angles.

#include <QSignalSpy>

#include "window_fixture.hpp"

namespace kiv::desktop::test {
namespace {

const char* const kPanels[] = {"agents", "devices",      "activity",   "task",
                               "chat",   "notification", "transcripts"};
const char* const kCards[] = {"agents_card", "devices_card",      "activity_card",   "task_card",
                              "chat_card",   "notification_card", "transcripts_card"};

std::string flag(const char* panel, const char* what) {
  return std::string(panel) + what;
}

using Timers = WindowTest;

TEST_F(Timers, BootsAt80AndRevealsEachPanelOnceAtItsDelay) {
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
  int at = 80;
  for (std::size_t i = 0; i < std::size(kPanels); ++i) {
    int due = 80 + delays[i];
    if (due > at) {
      advance(due - 1 - at);
      EXPECT_FALSE(get(flag(kPanels[i], "_panel_shown").c_str()).toBool()) << kPanels[i];
      advance(1);
      at = due;
    }
    EXPECT_TRUE(get(flag(kPanels[i], "_panel_shown").c_str()).toBool()) << kPanels[i];
  }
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
  const Case cases[] = {{"chat", 460, 46}, {"activity", 280, 80}, {"agents", 90, 106}};  // in time order
  advance(80);
  const std::int64_t boot = clock.now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.panel);
    std::string band = flag(c.panel, "_band_y");
    advance(boot + c.reveal + 24 * (c.ticks_to_wrap - 1) - clock.now());
    EXPECT_EQ(get(band.c_str()).toDouble(), -24 + 3 * (c.ticks_to_wrap - 1));
    advance(24);
    EXPECT_EQ(get(band.c_str()).toDouble(), -24);
  }
}

}  // namespace
}  // namespace kiv::desktop::test
