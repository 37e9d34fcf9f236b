// kiv-desktop as a process with its real window: without a display; photographed under Xvfb
// against a dead local service, a populated fake one and the real kiv-service; and used end to end
// as a new user would.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QSet>
#include <cmath>
#include <filesystem>

#include "desk_service.hpp"
#include "desktop/config.hpp"
#include "fake_service.hpp"
#include "full_dashboard.hpp"
#include "host_fixture.hpp"
#include "records.hpp"
#include "xvfb.hpp"

namespace kiv::desktop::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const QColor kBackground("#020503");
const QColor kAccent("#5BFF27");
const QColor kDanger("#FF3C50");
// The chat input, whose caret blinks in every mode.
const QRect kCaret(22 + 79 + 8, 746 + 54 + 2, 151, 24);

// The build's shots directory, or KIV_WINDOW_SHOTS_DIR's when copies of a test run side by side.
fs::path shots_dir() {
  const char* chosen = std::getenv("KIV_WINDOW_SHOTS_DIR");
  fs::path dir = chosen != nullptr && *chosen != '\0' ? chosen : KIV_WINDOW_SHOTS_DIR;
  fs::create_directories(dir);
  return dir;
}

QColor pixel(const QImage& image, int x, int y) {
  return QColor(image.pixel(x, y));
}

int count_exact(const QImage& image, QRect area, QColor colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) n += pixel(image, x, y) == colour;
  }
  return n;
}

// Pixels that differ outside `ignored`.
int differences(const QImage& a, const QImage& b, QRect ignored) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += !ignored.contains(x, y) && a.pixel(x, y) != b.pixel(x, y);
  }
  return n;
}

// Pixels of `area` outside `skipped` that are not `colour`.
int off_colour(const QImage& image, QRect area, QColor colour, QRect skipped) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x)
      n += !skipped.contains(x, y) && pixel(image, x, y) != colour;
  }
  return n;
}

// The rows the backdrop's scanline, a faint full-width band at `y`, tints.
QRect scanline_rows(double y) {
  int top = static_cast<int>(std::floor(y)) - 1;
  return QRect(0, top, 1440, 5);
}

// What every shot of the dashboard shows, whatever the service says, but on the scanline's rows.
void expect_dashboard(const QImage& shot, QRect scanline) {
  ASSERT_EQ(shot.size(), QSize(1440, 900));
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3) {
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 500) << "a blank shot";
  for (QPoint empty : {QPoint(1436, 896), QPoint(300, 892), QPoint(1436, 120)}) {
    if (scanline.contains(empty)) continue;
    EXPECT_EQ(pixel(shot, empty.x(), empty.y()).name().toStdString(), kBackground.name().toStdString())
        << empty.x() << "," << empty.y();
  }
  // "KIV" in the accent colour.
  EXPECT_GT(count_exact(shot, QRect(94, 8, 80, 50), kAccent), 200);
  // The VOICE tab's underline: x 384 to 428, y 65 to 67.
  EXPECT_EQ(count_exact(shot, QRect(384, 65, 44, 2), kAccent), 88)
      << pixel(shot, 400, 65).name().toStdString();
  EXPECT_NE(pixel(shot, 380, 66), kAccent);
  EXPECT_NE(pixel(shot, 406, 68), kAccent);
  // STOP ALL's border, its straight left and top edges.
  EXPECT_EQ(off_colour(shot, QRect(1263, 560, 1, 30), kDanger, scanline), 0)
      << pixel(shot, 1263, 570).name().toStdString();
  EXPECT_EQ(off_colour(shot, QRect(1280, 548, 100, 1), kDanger, scanline), 0)
      << pixel(shot, 1300, 548).name().toStdString();
}

// Two shots of the dashboard and where the scanline was at the first.
struct Shots {
  QImage first;
  QImage second;
  QRect scanline;
};

// The start of a script: the window is on screen and shows what the first refresh found.
const std::string kShown = "0:await:exposed;0:await:notice_text!Connecting to local service;";

class Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display = new Xvfb(1440, 900); }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }

  std::vector<std::string> env(const std::string& url, std::vector<std::string> more = {}) const {
    std::vector<std::string> e{"HOME=" + home.path().string(), "KIV_HOME=" + home.path().string(),
                               "KIV_SOUNDS=off", "DISPLAY=" + display->display(), "KIV_LOCAL_URL=" + url};
    for (auto& m : more) e.push_back(std::move(m));
    return e;
  }
  // Runs the dashboard with `script` and returns its exit status.
  std::optional<int> drive(const std::vector<std::string>& environment, const std::string& script) {
    auto e = environment;
    e.push_back("KIV_DRIVE=" + script);
    ChildProcess desktop(KIV_DESKTOP_DRIVEN_BINARY, {}, e, home.path());
    auto status = desktop.wait(90s);
    err = desktop.err();
    return status;
  }
  // Two shots one second apart, kept as the test's artefacts under `name`. The first is taken once the
  // first refresh is shown and the steps `settle` (ending in the first shot's delay) have run.
  Shots two_shots(const std::vector<std::string>& environment, const std::string& name,
                  const std::string& settle = "3000:") {
    fs::path first = shots_dir() / (name + "-1.png");
    fs::path second = shots_dir() / (name + "-2.png");
    fs::path dump = home.path() / (name + "-1.txt");
    fs::remove(first);
    fs::remove(second);
    EXPECT_EQ(drive(environment, kShown + settle + "shot:" + first.string() + ";0:dump:" + dump.string() +
                                     ";1000:shot:" + second.string() + ";100:close"),
              0)
        << err;
    EXPECT_EQ(err, "");
    QImage a(QString::fromStdString(first.string()));
    QImage b(QString::fromStdString(second.string()));
    if (a.size() != QSize(1440, 900) || b.size() != QSize(1440, 900)) {
      throw std::runtime_error("the shots of " + name + " are missing: " + err);
    }
    std::string dumped = read_file(dump);
    auto at = dumped.find("scanline_y=");
    if (at == std::string::npos)
      throw std::runtime_error("no scanline in the dump of " + name + ": " + dumped);
    double y = std::stod(dumped.substr(at + 11));
    return {a.convertToFormat(QImage::Format_RGB32), b.convertToFormat(QImage::Format_RGB32),
            scanline_rows(y)};
  }

  static Xvfb* display;
  TempDir home;
  std::string err;
};

Xvfb* Screens::display = nullptr;

TEST_F(Screens, ADeadServiceInLowMotionStandsStill) {
  auto [a, b, scanline] = two_shots(
      env("http://127.0.0.1:" + std::to_string(closed_port()), {"KIV_LOCAL_TOKEN=tok", "KIV_LOW_MOTION=1"}),
      "dead-service-low-motion");
  expect_dashboard(a, scanline);
  EXPECT_EQ(differences(a, b, kCaret), 0);
}

TEST_F(Screens, WithMotionTheShotsDiffer) {
  // Shot once the cards have faded in, while the moving scanline is clear of the rows checked.
  auto [a, b, scanline] =
      two_shots(env("http://127.0.0.1:" + std::to_string(closed_port()), {"KIV_LOCAL_TOKEN=tok"}),
                "dead-service-motion", "0:await:task_panel_shown~true;3000:await:scanline_y=150..500;0:");
  expect_dashboard(a, scanline);
  EXPECT_GT(differences(a, b, kCaret), 1000);
}

TEST_F(Screens, TheHostsSizeIsInPhysicalPixels) {
  struct Case {
    const char* scale_factor;
    const char* seen;
  };
  // 1800 by 1125 physical pixels: at 100 % the design is scaled by 1.25; at 125 % the window is
  // 1440 by 900 logical pixels and the design is not scaled.
  const Case cases[] = {{"1", "size=1800x1125 ratio=1 scale=1.25"},
                        {"1.25", "size=1440x900 ratio=1.25 scale=1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale_factor);
    fs::path dump = home.path() / "size.txt";
    EXPECT_EQ(drive(env("http://127.0.0.1:" + std::to_string(closed_port()),
                        {"KIV_LOCAL_TOKEN=tok", "KIV_DRIVE_SIZE=host",
                         std::string("QT_SCALE_FACTOR=") + c.scale_factor}),
                    "0:await:exposed;0:dump:" + dump.string() + ";0:close"),
              0)
        << err;
    EXPECT_NE(read_file(dump).find(c.seen), std::string::npos) << read_file(dump);
  }
}

TEST_F(Screens, AServiceAskingForLowMotionFillsEveryListAndStandsStill) {
  FakeService service;
  serve_snapshot(service, full_dashboard(true));
  auto [a, b, scanline] =
      two_shots(env(service.url(), {"KIV_LOCAL_TOKEN=tok"}), "populated-service-low-motion");
  expect_dashboard(a, scanline);
  EXPECT_EQ(differences(a, b, kCaret), 0);
  // The fourth agent's row (y 52 + 150 in its card) and the fifth chip are drawn; a fifth agent is not.
  auto bright = [&](QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x)
        n += qRed(a.pixel(x, y)) > 180 && qGreen(a.pixel(x, y)) > 200;
    }
    return n > 20;
  };
  EXPECT_TRUE(bright(QRect(22 + 18 + 47, 166 + 202 + 10, 100, 28)));
  EXPECT_FALSE(bright(QRect(22 + 18 + 47, 166 + 252 + 10, 100, 28)));
}

// The host's 1800 by 1125 pixels on a screen as large, in each state of the view's longest texts; the
// shots are kept for a look under `state-<file>.png`.
class HostSizeScreens : public Screens {
 protected:
  static void SetUpTestSuite() { display = new Xvfb(1800, 1125); }
};

TEST_F(HostSizeScreens, EachViewStateIsShotWhole) {
  for (const auto& state : view_states()) {
    SCOPED_TRACE(state.name);
    FakeService service;
    serve_snapshot(service, state.snapshot);
    std::string url =
        state.snapshot.status ? service.url() : "http://127.0.0.1:" + std::to_string(closed_port());
    fs::path shot = shots_dir() / ("state-" + state.file + ".png");
    fs::remove(shot);
    EXPECT_EQ(drive(env(url, {"KIV_LOCAL_TOKEN=tok", "KIV_LOW_MOTION=1", "KIV_DRIVE_SIZE=host"}),
                    kShown + "1500:shot:" + shot.string() + ";100:close"),
              0)
        << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(QImage(QString::fromStdString(shot.string())).size(), QSize(1800, 1125));
  }
}

class RealService : public Screens {
 protected:
  RealService() : service(home.path(), service_dir.path()), url(service.url()) {}

  LocalClient client() {
    ::setenv("KIV_HOME", home.path().c_str(), 1);
    auto token = local_client::service_token();
    ::unsetenv("KIV_HOME");
    return client_for(url, *token);
  }
  // What the service holds, read as the dashboard reads it.
  DashboardSnapshot snapshot() { return run(fetch_snapshot(client(), std::nullopt)); }

  TempDir service_dir;
  DeskService service;
  std::string url;
};

// KIV_LOW_MOTION only starts the dashboard in low motion: the first refresh adopts the service's shared
// state, which asks for full motion here.
TEST_F(RealService, StartedInLowMotionItFollowsTheSharedFullMotion) {
  auto [a, b, scanline] = two_shots(env(url, {"KIV_LOW_MOTION=1"}), "real-service-low-motion");
  expect_dashboard(a, scanline);
  EXPECT_GT(differences(a, b, kCaret), 1000);
}

TEST_F(RealService, ItsSharedLowMotionStandsStill) {
  api::UiStatePatch patch;
  patch.low_motion = true;
  auto set = run(local_post<api::UiState>(client(), "/v1/ui/state", patch, std::chrono::seconds(5)));
  ASSERT_TRUE(set) << set.error().joined();
  ASSERT_TRUE(set->low_motion);
  auto [a, b, scanline] = two_shots(env(url), "real-service-shared-low-motion");
  expect_dashboard(a, scanline);
  EXPECT_EQ(differences(a, b, kCaret), 0);
}

TEST_F(RealService, ATypedMessageReachesTheServiceTrimmedAndClosingExitsZero) {
  fs::path dump = home.path() / "dump.txt";
  fs::path shot = shots_dir() / "real-service-message.png";
  // Into the input, type, Enter; the console shows the message after the refresh the send starts.
  std::string script =
      kShown +
      "0:click:150,816;100:type:  hi  ;100:enter;0:await:console_text~[user] hi;0:dump:" + dump.string() +
      ";0:shot:" + shot.string() + ";0:close";
  EXPECT_EQ(drive(env(url), script), 0) << err;
  EXPECT_EQ(err, "");
  auto s = snapshot();
  ASSERT_EQ(s.conversations.size(), 1u);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].content, "hi");
  std::string dumped = read_file(dump);
  EXPECT_NE(dumped.find("[user] hi"), std::string::npos) << dumped;
}

TEST(ProgramWithoutDisplay, ExitsOneWithQtsReasonAndStartsNoPlayer) {
  TempDir home;
  write_fake_players(home.path());
  FakeService service;
  // No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM; cues on, players on the PATH.
  ChildProcess desktop(KIV_DESKTOP_BINARY, {},
                       {"HOME=" + home.path().string(), "PATH=" + home.path().string(),
                        "KIV_LOCAL_URL=" + service.url(), "KIV_LOCAL_TOKEN=tok"},
                       home.path());
  EXPECT_EQ(desktop.wait(20s), 1);
  std::string err = desktop.err();
  EXPECT_TRUE(err.starts_with(
      "Error: could not create the Kiv dashboard\n\nCaused by:\n    0: This application failed to "
      "start because no Qt platform plugin could be initialized."))
      << err;
  EXPECT_NE(err.find("could not connect to display"), std::string::npos) << err;
  EXPECT_EQ(desktop.out(), "");
  EXPECT_FALSE(fs::exists(home.path() / "calls")) << read_file(home.path() / "calls");
  EXPECT_TRUE(service.seen().empty());
}

}  // namespace
}  // namespace kiv::desktop::test
