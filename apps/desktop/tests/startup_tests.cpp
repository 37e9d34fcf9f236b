// Start-up: the configuration from the environment, and the program as a process with the tests'
// window.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "desktop/config.hpp"
#include "host_fixture.hpp"
#include "json/api.hpp"
#include "kiv-home/service_token.hpp"
#include "kiv-sounds/synth.hpp"
#include "records.hpp"

namespace kiv::desktop::test {
namespace {

using namespace std::chrono_literals;

TEST(Config, AnyLowMotionValueTurnsItOn) {
  for (const char* value : {"", "0", "false", "off"}) {
    ::setenv("KIV_LOW_MOTION", value, 1);
    EXPECT_TRUE(low_motion_requested()) << value;
  }
  ::unsetenv("KIV_LOW_MOTION");
  EXPECT_FALSE(low_motion_requested());
}

class Program : public ::testing::Test {
 protected:
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    std::vector<std::string> e{"HOME=" + home.path().string(), "KIV_SOUNDS=off",
                               "KIV_FAKE_WINDOW_LOG=" + log().string()};
    for (auto& m : more) e.push_back(std::move(m));
    return e;
  }
  std::filesystem::path log() const { return home.path() / "window.log"; }
  std::string window_log() const { return read_file(log()); }

  TempDir home;
  FakeService service;
};

TEST_F(Program, WithoutAHomeItSaysSoAndExitsOne) {
  ChildProcess homeless(KIV_DESKTOP_BINARY, {}, {"KIV_SOUNDS=off"}, home.path());
  EXPECT_EQ(homeless.wait(10s), 1);
  EXPECT_TRUE(homeless.err().starts_with("Error: HOME is not set\n")) << homeless.err();
  EXPECT_EQ(homeless.out(), "");
}

TEST_F(Program, StartsTwoRefreshesFollowsTheServiceAndExitsZeroWhenClosed) {
  DashboardSnapshot s;
  s.status = status();
  s.ui = ui("VOICE", 1);
  serve_snapshot(service, s);
  ChildProcess desktop(KIV_DESKTOP_FAKE_WINDOW_BINARY, {},
                       env({"KIV_LOCAL_URL=" + service.url() + "///", "KIV_LOCAL_TOKEN=tok",
                            "KIV_LOW_MOTION=", "KIV_FAKE_WINDOW_CLOSE_MS=1500"}),
                       home.path());
  EXPECT_EQ(desktop.wait(10s), 0);
  EXPECT_EQ(desktop.err(), "");
  EXPECT_EQ(desktop.out(), "");

  // Start-up's refresh and the timer's immediate first tick; the next tick is 5 s away.
  EXPECT_EQ(service.count("GET", "/v1/status"), 2u);
  for (const auto& r : service.seen()) {
    EXPECT_TRUE(r.target.starts_with("/v1/")) << r.target;
    EXPECT_EQ(r.authorization, "Bearer tok");
    EXPECT_EQ(r.user_agent, "kiv-desktop/0.1.0");
  }
  std::string log = window_log();
  EXPECT_TRUE(log.starts_with("physical_size=1800x1125\nshown\nlow_motion_enabled=true\n")) << log;
  // The service's motion mode wins over the environment's.
  EXPECT_NE(log.find("low_motion_enabled=false\n"), std::string::npos);
  EXPECT_NE(log.find("notice_text=desk · 0 devices · 0 agents · 7 events · 2 queued\n"), std::string::npos);
  EXPECT_TRUE(log.ends_with("loop ended\n")) << log;
}

TEST_F(Program, ClosingWhileTheServiceHangsEndsAtOnce) {
  Canned silent;
  silent.mode = Canned::Mode::silent;
  service.answer_all(silent);
  auto started = std::chrono::steady_clock::now();
  ChildProcess desktop(
      KIV_DESKTOP_FAKE_WINDOW_BINARY, {},
      env({"KIV_LOCAL_URL=" + service.url(), "KIV_LOCAL_TOKEN=tok", "KIV_FAKE_WINDOW_CLOSE_MS=300"}),
      home.path());
  EXPECT_EQ(desktop.wait(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1300ms);
  EXPECT_GE(service.count("GET", "/v1/status"), 1u);  // refreshes were in flight
}

TEST_F(Program, AFreshExitRequestClosesTheDashboard) {
  DashboardSnapshot s;
  s.status = status();
  s.ui = exit_requested(id(5), 3);
  serve_snapshot(service, s);
  service.route("POST", "/v1/ui/state", 200, json::to_text(ui()));
  ChildProcess desktop(
      KIV_DESKTOP_FAKE_WINDOW_BINARY, {},
      env({"KIV_LOCAL_URL=" + service.url(), "KIV_LOCAL_TOKEN=tok", "KIV_FAKE_WINDOW_CLOSE_MS=20000"}),
      home.path());
  EXPECT_EQ(desktop.wait(10s), 0);
  // Start-up's two refreshes may both see the request when the first acknowledgement ends before the
  // second refresh reads the UI state (this service never clears it).
  EXPECT_GE(service.count("POST", "/v1/ui/state"), 1u);
  std::string log = window_log();
  EXPECT_NE(log.find("notice_text=Exit requested; desktop will close\n"), std::string::npos);
  EXPECT_NE(log.find("hide_and_quit\n"), std::string::npos);
}

// The real sound library with a fake pw-play first on PATH: the launch cue at start, and a tab cue
// when the service's page "voice" differs from the desktop's "VOICE" (case counts).
TEST_F(Program, CuesReachTheAudioPlayer) {
  TempDir players;
  players.script("pw-play",
                 "for a in \"$@\"; do [ \"$a\" = --version ] && exit 0; done\n"
                 "/bin/cat > \"$(/usr/bin/mktemp " +
                     (players.path() / "play.XXXXXX").string() + ")\"");
  DashboardSnapshot s;
  s.status = status();
  s.ui = ui("voice", 1);
  serve_snapshot(service, s);
  ChildProcess desktop(
      KIV_DESKTOP_FAKE_WINDOW_BINARY, {},
      {"HOME=" + home.path().string(), "PATH=" + players.path().string() + ":/usr/bin:/bin",
       "KIV_LOCAL_URL=" + service.url(), "KIV_LOCAL_TOKEN=tok", "KIV_FAKE_WINDOW_CLOSE_MS=1500"},
      home.path());
  EXPECT_EQ(desktop.wait(10s), 0);
  EXPECT_EQ(desktop.err(), "");  // the sound worker's log lines go nowhere

  auto unity = [](std::size_t) -> std::uint8_t { return 70; };
  const std::string launch = sounds::pcm_bytes(sounds::synth_cue(sounds::SoundCue::launch(), unity));
  const std::string tab =
      sounds::pcm_bytes(sounds::synth_cue(sounds::SoundCue::tab(tab_cue_index("voice")), unity));
  int launches = 0;
  int tabs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(players.path())) {
    if (!entry.path().filename().string().starts_with("play.")) continue;
    std::string played = read_file(entry.path());
    launches += played == launch;
    tabs += played == tab;
    EXPECT_TRUE(played == launch || played == tab) << played.size() << " bytes";
  }
  EXPECT_EQ(launches, 1);
  // Both start-up refreshes may see the change when they adopt at the same moment.
  EXPECT_GE(tabs, 1);
}

}  // namespace
}  // namespace kiv::desktop::test
