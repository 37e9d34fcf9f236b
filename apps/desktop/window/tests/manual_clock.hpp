#pragma once
// A clock of the tests' own for the window's tickers and the toolkit's animations: time moves only
// when the test says, and every tick falls due exactly at its start plus a whole number of
// intervals.

#include <QAnimationDriver>
#include <cstdint>
#include <map>

#include "ui/ticker.hpp"

namespace kiv::desktop::test {

class ManualClock : public ui::TickDriver, public QAnimationDriver {
 public:
  ManualClock();
  ~ManualClock() override;

  void start(ui::Ticker& ticker, int interval_ms) override;
  void stop(ui::Ticker& ticker) override;

  // Fires, in time order, every tick due up to now + `ms`, then sets the time there; animations
  // follow each step. A tick that starts or stops tickers takes effect at its own time.
  void advance_by(std::int64_t ms);
  qint64 elapsed() const override { return now_; }
  // Takes the animations over again, from a driver a window installed after this clock.
  void drive_animations() {
    uninstall();
    install();
  }
  std::int64_t now() const { return now_; }
  // Running tickers.
  std::size_t running() const { return due_.size(); }

 private:
  struct Due {
    std::int64_t at;
    std::int64_t interval;
    std::uint64_t order;  // ties fire in the order the tickers started
  };
  std::map<ui::Ticker*, Due> due_;
  std::int64_t now_ = 0;
  std::uint64_t next_order_ = 0;
};

}  // namespace kiv::desktop::test
