// Frame time and CPU of kiv-desktop's window under Xvfb at its real size (1800 by 1125), its lists
// full from a fake local service, with motion and in low motion, beside a bare window with one
// rectangle moving at the dashboard's fastest tick. Each case runs as a process of its own (this
// program with the case's name); the frames are those the renderer swaps on its own, and, for
// "busy", as many as it can swap back to back.
//
//   desktop_frame_bench [seconds per case, default 5]

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/desktop_main.hpp"
#include "fake_service.hpp"
#include "full_dashboard.hpp"
#include "host_fixture.hpp"
#include "window/gui_app.hpp"
#include "window/qt_window.hpp"
#include "xvfb.hpp"

// The window module's type registration, for the bare window's Ticker.
void qml_register_types_kiv_ui();

namespace {

using namespace kiv::desktop;
using namespace std::chrono_literals;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Watches a window's frames for `seconds` after a warm-up, prints one result line, then closes it.
class FrameMeter : public QObject {
 public:
  FrameMeter(QQuickWindow* window, double seconds, bool busy) : window_(window) {
    // Sync, render and swap of one frame, on the render thread.
    connect(
        window, &QQuickWindow::beforeSynchronizing, this, [this] { frame_clock_.start(); },
        Qt::DirectConnection);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, busy] {
          std::lock_guard lock(mutex_);
          if (measuring_ && frame_clock_.isValid()) frames_.push_back(frame_clock_.nsecsElapsed() / 1e6);
          if (busy) QMetaObject::invokeMethod(window_, &QQuickWindow::update, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    QTimer::singleShot(1500, Qt::PreciseTimer, this, [this] { start(); });
    QTimer::singleShot(1500 + static_cast<int>(seconds * 1000), Qt::PreciseTimer, this, [this] { stop(); });
  }

 private:
  void start() {
    std::lock_guard lock(mutex_);
    measuring_ = true;
    wall_.start();
    cpu_ = cpu_seconds();
    window_->update();
  }
  void stop() {
    std::vector<double> frames;
    {
      std::lock_guard lock(mutex_);
      measuring_ = false;
      frames = frames_;
    }
    double wall = wall_.nsecsElapsed() / 1e9;
    double cpu = cpu_seconds() - cpu_;
    std::sort(frames.begin(), frames.end());
    auto at = [&](double q) {
      return frames.empty() ? 0.0 : frames[std::min(frames.size() - 1, std::size_t(q * frames.size()))];
    };
    double mean = 0;
    for (double f : frames) mean += f;
    if (!frames.empty()) mean /= frames.size();
    double cpu_per_frame = frames.empty() ? 0.0 : 1000 * cpu / frames.size();
    std::printf("%.1f fps | %.2f ms | %.2f ms | %.2f ms | %.0f %% | %.1f ms\n", frames.size() / wall, mean,
                at(0.5), at(0.95), 100 * cpu / wall, cpu_per_frame);
    std::fflush(stdout);
    window_->close();
  }

  QQuickWindow* window_;
  std::mutex mutex_;
  bool measuring_ = false;
  std::vector<double> frames_;
  QElapsedTimer frame_clock_;
  QElapsedTimer wall_;
  double cpu_ = 0;
};

const char* kBareWindow = R"(
import QtQuick
import kiv.ui
Window {
    width: 1800
    height: 1125
    color: "#020503"
    Rectangle {
        id: mover
        width: 120
        height: 120
        y: 500
        color: "#5BFF27"
    }
    Ticker {
        interval: 20
        running: true
        onTriggered: mover.x = (mover.x + 5) % 1680
    }
}
)";

int run_case(const std::string& name, double seconds, int argc, char** argv) {
  bool busy = name.ends_with("-busy");
  if (name.starts_with("bare")) {
    if (auto up = window::start_gui(argc, argv); !up) {
      std::fprintf(stderr, "%s\n", up.error().joined().c_str());
      std::_Exit(1);
    }
    volatile auto registration = &qml_register_types_kiv_ui;
    (void)registration;
    QQmlEngine engine;
    engine.addImportPath("qrc:/qt/qml");
    QQmlComponent component(&engine);
    component.setData(kBareWindow, QUrl::fromLocalFile("/bench/bare.qml"));
    auto* w = qobject_cast<QQuickWindow*>(component.create());
    if (w == nullptr) {
      std::fprintf(stderr, "status %d: %s\n", component.status(), qPrintable(component.errorString()));
      std::_Exit(1);
    }
    FrameMeter meter(w, seconds, busy);
    w->show();
    QCoreApplication::exec();
    return 0;
  }
  // The dashboard itself: its host against the service named by KIV_LOCAL_URL.
  std::unique_ptr<FrameMeter> meter;
  auto status = desktop_main([&]() -> kiv::core::Result<std::unique_ptr<WindowPort>> {
    if (auto up = window::start_gui(argc, argv); !up) return kiv::core::fail(std::move(up.error()));
    auto made = window::QtWindow::create();
    if (!made) return kiv::core::fail(std::move(made.error()));
    meter = std::make_unique<FrameMeter>((*made)->quick_window(), seconds, busy);
    return std::unique_ptr<WindowPort>(std::move(*made));
  });
  std::fflush(stdout);
  std::_Exit(status ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  if (argc >= 3) return run_case(argv[1], std::atof(argv[2]), argc, argv);

  double seconds = argc >= 2 ? std::atof(argv[1]) : 5;
  test::Xvfb display(1800, 1125);
  test::FakeService moving, still;
  test::serve_snapshot(moving, test::full_dashboard(false));
  test::serve_snapshot(still, test::full_dashboard(true));
  test::TempDir home;
  struct Case {
    const char* name;
    const char* what;
    std::string url;
  };
  const Case cases[] = {
      {"dashboard", "dashboard, full lists, motion", moving.url()},
      {"dashboard-still", "dashboard, full lists, low motion", still.url()},
      {"dashboard-still-busy", "dashboard, full lists, low motion, frames back to back", still.url()},
      {"bare", "bare window, one rectangle moving every 20 ms", ""},
      {"bare-busy", "bare window, frames back to back", ""},
  };
  std::printf("%d s per case under Xvfb at 1800 x 1125 (%s)\n\n", static_cast<int>(seconds),
              display.display().c_str());
  std::printf(
      "| case | frames | mean frame | p50 | p95 | CPU (of one core) | CPU per frame "
      "|\n|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  for (const auto& c : cases) {
    test::ChildProcess child(
        self, {c.name, std::to_string(seconds)},
        {"HOME=" + home.path().string(), "KIV_HOME=" + home.path().string(), "KIV_SOUNDS=off",
         "KIV_LOCAL_TOKEN=bench", "KIV_LOCAL_URL=" + c.url, "DISPLAY=" + display.display()},
        home.path());
    auto status = child.wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 30000));
    std::string out = child.out();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    std::printf("| %s | %s |\n", c.what,
                status == 0 && !out.empty() ? out.c_str() : ("failed: " + child.err()).c_str());
    std::fflush(stdout);
  }
}
