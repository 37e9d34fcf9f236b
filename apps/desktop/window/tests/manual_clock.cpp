#include "manual_clock.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace kiv::desktop::test {

ManualClock::ManualClock() {
  ui::set_tick_driver(this);
  install();
}

ManualClock::~ManualClock() {
  uninstall();
  ui::set_tick_driver(nullptr);
}

void ManualClock::start(ui::Ticker& ticker, int interval_ms) {
  due_[&ticker] = Due{now_ + interval_ms, interval_ms, next_order_++};
}

void ManualClock::stop(ui::Ticker& ticker) {
  due_.erase(&ticker);
}

namespace {

// Animations started since the last step join the toolkit's animation timer through posted calls,
// which post further calls (a pass runs only what was posted before it began); rows replaced since
// then go, with their tickers.
void settle() {
  for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

void ManualClock::advance_by(std::int64_t ms) {
  std::int64_t until = now_ + ms;
  settle();
  for (;;) {
    auto next = due_.end();
    for (auto it = due_.begin(); it != due_.end(); ++it) {
      if (it->second.at > until) continue;
      if (next == due_.end() || it->second.at < next->second.at ||
          (it->second.at == next->second.at && it->second.order < next->second.order)) {
        next = it;
      }
    }
    if (next == due_.end()) break;
    if (next->second.at > now_) {
      // Animations reach this moment first; they may start or stop tickers, so look again.
      now_ = next->second.at;
      advance();
      continue;
    }
    next->second.at += next->second.interval;
    next->first->tick();
    settle();
  }
  now_ = until;
  advance();
}

}  // namespace kiv::desktop::test
