/*
 * Produces repeating ticks from a QTimer or an installed driver. The setters and componentComplete
 * record a change and leave it to follow() to start, restart or stop the period.
 */
#include "ui/ticker.hpp"

namespace kiv::desktop::ui {

namespace {
TickDriver* driver = nullptr;
}  // namespace

void set_tick_driver(TickDriver* d) {
  driver = d;
}

Ticker::Ticker(QObject* parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &Ticker::tick);
}

Ticker::~Ticker() {
  // The driver was handed a reference to this ticker, so it must be told before the ticker is
  // gone; the member timer ends with it.
  if (active_ && driver) driver->stop(*this);
}

void Ticker::set_interval(int interval) {
  if (interval == interval_) return;
  interval_ = interval;
  emit interval_changed();
  follow();
}

void Ticker::set_running(bool running) {
  if (running == running_) return;
  running_ = running;
  emit running_changed();
  follow();
}

void Ticker::componentComplete() {
  complete_ = true;
  follow();
}

void Ticker::tick() {
  emit triggered();
}

void Ticker::follow() {
  if (!complete_) return;
  bool wanted = running_ && interval_ > 0;
  // Changing the interval of an active ticker begins a new period.
  if (wanted && (!active_ || active_interval_ != interval_)) {
    active_ = true;
    active_interval_ = interval_;
    driver ? driver->start(*this, interval_) : timer_.start(interval_);
  } else if (!wanted && active_) {
    active_ = false;
    driver ? driver->stop(*this) : timer_.stop();
  }
}

}  // namespace kiv::desktop::ui
