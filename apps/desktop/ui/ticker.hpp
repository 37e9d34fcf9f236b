#pragma once
// The repeating timer of the window's description. The toolkit's own Timer follows the animation
// clock and drops ticks when frames are slow; a Ticker runs on a precise QTimer instead. Its period
// starts afresh each time `running` turns true, and nothing else touches a running ticker, so
// re-evaluating a running condition that stays true keeps the phase.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>

namespace kiv::desktop::ui {

class Ticker;

// Where tickers take their time from: each ticker's own precise QTimer, unless a driver is
// installed (the tests step a clock of their own). Install it before any window is made.
class TickDriver {
 public:
  virtual ~TickDriver() = default;
  // The ticker's period begins now; it ticks every `interval_ms` until stopped.
  virtual void start(Ticker& ticker, int interval_ms) = 0;
  virtual void stop(Ticker& ticker) = 0;
};
void set_tick_driver(TickDriver* driver);

class Ticker : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(int interval READ interval WRITE set_interval NOTIFY interval_changed)
  Q_PROPERTY(bool running READ running WRITE set_running NOTIFY running_changed)

 public:
  explicit Ticker(QObject* parent = nullptr);
  ~Ticker() override;

  int interval() const { return interval_; }
  void set_interval(int interval);
  bool running() const { return running_; }
  void set_running(bool running);

  void classBegin() override {}
  // Until the description has set every property, nothing starts.
  void componentComplete() override;

  // One period has passed: raises triggered.
  void tick();

 signals:
  void triggered();
  void interval_changed();
  void running_changed();

 private:
  // Starts the period when the ticker should run and does not, or runs at another interval;
  // stops it when it should not run.
  void follow();

  QTimer timer_;
  int interval_ = 1000;
  bool running_ = false;
  bool complete_ = false;
  bool active_ = false;
  int active_interval_ = 0;
};

}  // namespace kiv::desktop::ui
