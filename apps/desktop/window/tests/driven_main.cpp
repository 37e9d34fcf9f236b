// kiv-desktop with its real window at 1440 by 900 (at the size the host asks with KIV_DRIVE_SIZE=host),
// played by a script as a user would: KIV_DRIVE lists "milliseconds:action[:argument]" steps
// separated by ';', run one after another, each that many milliseconds after the one before ended
// (the first after the window is shown). Actions: "shot:<file.png>", "click:<x>,<y>", "type:<text>",
// "enter", "dump:<file>" (what a test reads, one "name=value" per line, line feeds as "\n"),
// "close" (as the user closes the window) and "await:<condition>", which holds the script until the
// condition is met: "exposed" (the window is on screen and has drawn a frame), "<name>~<text>" (the
// dumped value of `name` contains `text`), "<name>!<text>" (it does not) or "<name>=<low>..<high>"
// (the number lies in that range). A condition not met within a minute is reported on stderr and
// the script goes on.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop_main.hpp"
#include "window/gui_app.hpp"
#include "window/qt_window.hpp"

namespace {

using namespace kiv::desktop;

struct Step {
  int at_ms;
  QString action;
  QString argument;
};

std::vector<Step> script_from_environment() {
  std::vector<Step> out;
  const char* text = std::getenv("KIV_DRIVE");
  if (text == nullptr) return out;
  for (const QString& part : QString::fromUtf8(text).split(';', Qt::SkipEmptyParts)) {
    QStringList fields = part.split(':');
    if (fields.size() < 2) continue;
    out.push_back({fields[0].toInt(), fields[1], fields.mid(2).join(':')});
  }
  return out;
}

// A window property as text; a list model's rows joined by " | ".
QString property_text(QQuickWindow* w, const QString& name) {
  QVariant value = w->property(name.toUtf8().constData());
  if (auto* model = value.value<QAbstractItemModel*>()) {
    QStringList rows;
    for (int i = 0; i < model->rowCount(); ++i)
      rows.append(model->data(model->index(i, 0), Qt::UserRole + 1).toString());
    return rows.join(" | ");
  }
  return value.toString();
}

void dump(QQuickWindow* w, const QString& file) {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  for (const char* name :
       {"notice_text", "console_text", "current_page", "conversation_rows", "scanline_y"}) {
    QString text = property_text(w, name);
    out.write(QString("%1=%2\n").arg(name, text.replace("\n", "\\n")).toUtf8());
  }
  out.write(QString("size=%1x%2 ratio=%3 scale=%4\n")
                .arg(w->width())
                .arg(w->height())
                .arg(w->devicePixelRatio())
                .arg(w->property("design_scale").toDouble())
                .toUtf8());
}

void perform(QQuickWindow* w, const Step& step) {
  if (step.action == "shot") {
    QImage image = w->grabWindow();
    if (image.isNull() || !image.save(step.argument))
      std::fprintf(stderr, "no shot %s\n", qPrintable(step.argument));
  } else if (step.action == "click") {
    QStringList xy = step.argument.split(',');
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(xy.value(0).toInt(), xy.value(1).toInt()));
  } else if (step.action == "type") {
    for (QChar c : step.argument) QTest::keyClick(w, c.toLatin1());
  } else if (step.action == "enter") {
    QTest::keyClick(w, Qt::Key_Return);
  } else if (step.action == "dump") {
    dump(w, step.argument);
  } else if (step.action == "close") {
    w->close();
  }
}

// Whether an "await" condition holds; `drawn` is whether the window has drawn a frame.
bool condition_met(QQuickWindow* w, const QString& condition, bool drawn) {
  if (condition == "exposed") return w->isExposed() && drawn;
  qsizetype at = condition.indexOf(QRegularExpression("[~!=]"));
  if (at <= 0) return false;
  QString value = property_text(w, condition.left(at));
  QString wanted = condition.mid(at + 1);
  if (condition[at] == '=') {
    QStringList range = wanted.split("..");
    double v = value.toDouble();
    return range.size() == 2 && v >= range[0].toDouble() && v <= range[1].toDouble();
  }
  bool has = value.contains(wanted);
  return condition[at] == '~' ? has : !has;
}

// Runs the steps in order; an "await" step polls until its condition holds or its time is up.
class Player : public QObject {
 public:
  Player(QQuickWindow* w, std::vector<Step> steps) : QObject(w), window_(w), steps_(std::move(steps)) {
    connect(w, &QQuickWindow::frameSwapped, this, [this] { drawn_ = true; }, Qt::QueuedConnection);
  }

  void start() { schedule(0); }

 private:
  static constexpr int kAwaitLimitMs = 60000;
  static constexpr int kPollMs = 20;

  void schedule(std::size_t i) {
    if (i >= steps_.size()) return;
    QTimer::singleShot(steps_[i].at_ms, Qt::PreciseTimer, this, [this, i] { run(i); });
  }

  void run(std::size_t i) {
    const Step& step = steps_[i];
    if (step.action != "await") {
      perform(window_, step);
      schedule(i + 1);
      return;
    }
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    poll(i, since);
  }

  void poll(std::size_t i, std::shared_ptr<QElapsedTimer> since) {
    const QString& condition = steps_[i].argument;
    if (condition_met(window_, condition, drawn_)) {
      schedule(i + 1);
    } else if (since->elapsed() > kAwaitLimitMs) {
      std::fprintf(stderr, "not met within %d ms: %s\n", kAwaitLimitMs, qPrintable(condition));
      schedule(i + 1);
    } else {
      QTimer::singleShot(kPollMs, this, [this, i, since] { poll(i, since); });
    }
  }

  QQuickWindow* window_;
  std::vector<Step> steps_;
  bool drawn_ = false;
};

// The real window, at 1440 by 900 logical pixels whatever the host asks, following the script.
class DrivenWindow : public WindowPort {
 public:
  explicit DrivenWindow(std::unique_ptr<window::QtWindow> inner) : inner_(std::move(inner)) {}

  void set_text(TextProperty p, std::string v) override { inner_->set_text(p, std::move(v)); }
  void set_flag(FlagProperty p, bool v) override { inner_->set_flag(p, v); }
  void set_level(LevelProperty p, float v) override { inner_->set_level(p, v); }
  void set_selected_conversation_index(std::int32_t i) override {
    inner_->set_selected_conversation_index(i);
  }
  void set_lines(LinesProperty p, std::vector<std::string> r) override { inner_->set_lines(p, std::move(r)); }
  void set_rows(RowsProperty p, std::vector<StatusRow> r) override { inner_->set_rows(p, std::move(r)); }
  void set_low_motion_enabled(bool v) override { inner_->set_low_motion_enabled(v); }
  void install_page_selected(std::function<void(std::string)> h) override {
    inner_->install_page_selected(std::move(h));
  }
  void install_message_submitted(std::function<void(std::string)> h) override {
    inner_->install_message_submitted(std::move(h));
  }
  void install_conversation_selected(std::function<void(std::int32_t)> h) override {
    inner_->install_conversation_selected(std::move(h));
  }
  void install_button(Button b, std::function<void()> h) override { inner_->install_button(b, std::move(h)); }
  void set_physical_size(std::uint32_t width, std::uint32_t height) override {
    const char* size = std::getenv("KIV_DRIVE_SIZE");
    if (size != nullptr && std::string(size) == "host") {
      inner_->set_physical_size(width, height);
    } else {
      inner_->quick_window()->resize(1440, 900);
    }
  }
  void hide_and_quit() override { inner_->hide_and_quit(); }
  std::shared_ptr<WindowHandle> handle() override { return inner_->handle(); }

  kiv::core::Status show_and_run() override {
    auto* player = new Player(inner_->quick_window(), script_from_environment());
    player->start();
    return inner_->show_and_run();
  }

 private:
  std::unique_ptr<window::QtWindow> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  run_desktop([&argc, argv]() -> kiv::core::Result<std::unique_ptr<WindowPort>> {
    if (auto up = window::start_gui(argc, argv); !up) return kiv::core::fail(std::move(up.error()));
    auto made = window::QtWindow::create();
    if (!made) return kiv::core::fail(std::move(made.error()));
    return std::unique_ptr<WindowPort>(std::make_unique<DrivenWindow>(std::move(*made)));
  });
}
