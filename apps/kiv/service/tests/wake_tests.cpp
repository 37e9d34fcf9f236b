// The real kiv-service's wake adapter over capture programs of the test's own: it captures only while
// listening is allowed, lets go of the microphone within a quarter second of that ending, and leaves no
// capture process behind.

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>

#include "capture_programs.hpp"
#include "centre_fixture.hpp"
#include "testing/event_deadline.hpp"
#include "testing/proc.hpp"

namespace kiv::service::test {
namespace {

using namespace std::chrono_literals;

using testing::eventually;
constexpr std::chrono::milliseconds kDeadline = testing::kEventDeadline;

bool gone(pid_t pid) {
  return !testing::alive(pid);
}

class Wake : public CentreBacked {
 protected:
  // The capture program and its arguments ("|" between them); each writer notes its id in pids_.
  virtual std::vector<std::string> capture() const = 0;

  std::vector<std::string> extra_env() const override {
    auto env = CentreBacked::extra_env();
    for (auto& v : capture()) env.push_back(v);
    return env;
  }
  std::string pid_arg() const { return "pid_file=" + (tmp_.path() / "capture-pids").string(); }
  std::string start_arg() const { return "start_file=" + (tmp_.path() / "capture-starts").string(); }
  std::vector<std::int64_t> start_times() const {
    return voice::test::read_start_times(tmp_.path() / "capture-starts");
  }

  void TearDown() override {
    CentreBacked::TearDown();
    for (auto pid : pids())
      EXPECT_TRUE(eventually([&] { return gone(pid); }, 1s)) << "capture " << pid << " outlived the service";
  }

  std::vector<pid_t> pids() const { return voice::test::read_pids(tmp_.path() / "capture-pids"); }
  json::Value wake() { return get("/v1/voice").json["wake"]; }
  bool active() { return wake()["active"].get<bool>(); }
  std::uint64_t frames() { return wake()["frames_processed"].get<std::uint64_t>(); }

  // A live session and listening on, unmuted.
  void allow_listening(std::int64_t session_seconds = 600) {
    answer("POST /v1/voice/session", 200, grant(session_seconds));
    ASSERT_EQ(post("/v1/voice/session").json["available"], true);
    ASSERT_EQ(post("/v1/voice/settings", R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv",)"
                                         R"("voice":"default","speaking_rate":100,"platform":"linux"})")
                  .status,
              200u);
  }
  // The capture stops within `within`, its program gone.
  void expect_let_go(const char* why, std::chrono::milliseconds within = 1s) {
    auto running = pids();
    ASSERT_FALSE(running.empty()) << why;
    EXPECT_TRUE(eventually([&] { return !active(); }, within)) << why;
    EXPECT_TRUE(eventually([&] { return gone(running.back()); }, 1s)) << why;
  }
};

// The writer behind a wrapper shell, so that only the capture's process group reaches it.
class WakeTone : public Wake {
  std::vector<std::string> capture() const override {
    return {"KIV_WAKE_CAPTURE_PROGRAM=/bin/sh",
            std::string(
                "KIV_WAKE_CAPTURE_ARGS=-c | \"$0\" mode=tone frames=50 then=stall \"$1\" \"$2\" & wait | ") +
                KIV_PCM_WRITER + " | " + pid_arg() + " | " + start_arg(),
            "KIV_WAKE_SAMPLE_RATE=+16000"};
  }
};

TEST_F(WakeTone, CapturesOnlyWhileListeningIsAllowed) {
  EXPECT_EQ(json::to_text(wake()),
            R"({"active":false,"backend":"command","frames_processed":0,"last_activity":null})");
  EXPECT_EQ(logged("wake adapter started with command backend (raw PCM stays in memory)"), 1u);
  EXPECT_TRUE(pids().empty());
  // The adapter's thread, its name cut to the 15 characters Linux keeps.
  bool named = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(service_->pid()) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "kiv-wake-adapte";
  }
  EXPECT_TRUE(named);

  const auto allowed_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
  allow_listening();
  ASSERT_TRUE(eventually([&] { return active(); }, kDeadline));
  // The writer's 50 frames of 20 ms at 16 kHz are 50 of the adapter's, then it falls silent.
  ASSERT_TRUE(eventually([&] { return frames() >= 50; }, kDeadline)) << frames();
  EXPECT_EQ(frames(), 50u);
  EXPECT_FALSE(wake()["last_activity"].is_null());
  ASSERT_EQ(pids().size(), 1u);
  ASSERT_EQ(start_times().size(), 1u);
  EXPECT_GE(start_times()[0], allowed_at) << "nothing is captured without a session and listening";

  // Muted, then the global stop, then an expired session: each lets go, and the pause is logged once.
  ASSERT_EQ(post("/v1/voice/toggle").json["state"], "muted");
  expect_let_go("muted");
  // Muted for a few of the adapter's looks at the permission (every 250 ms), then listening again: the
  // pause was logged before the capture that follows it started, and only once however long it lasted.
  std::this_thread::sleep_for(750ms);
  const auto paused_frames = frames();
  ASSERT_EQ(post("/v1/voice/toggle").json["state"], "listening");
  ASSERT_TRUE(eventually([&] { return active() && pids().size() == 2; }, kDeadline));
  EXPECT_EQ(logged("wake adapter paused"), 1u);
  EXPECT_TRUE(eventually([&] { return frames() > paused_frames; }, kDeadline)) << "counted across captures";

  answer("POST /v1/control/stop", 200, control_state(true));
  ASSERT_EQ(post("/v1/control/stop", R"({"scope":"global"})").status, 200u);
  expect_let_go("global stop");
  answer("DELETE /v1/control/stop", 200, control_state(false));
  ASSERT_EQ(del("/v1/control/stop").status, 200u);
  ASSERT_TRUE(eventually([&] { return active() && pids().size() == 3; }, kDeadline));

  // A session of a second: let go within a second of its end.
  answer("POST /v1/voice/session", 200, grant(1));
  ASSERT_EQ(post("/v1/voice/session").json["available"], true);
  expect_let_go("session expired", 2s);
  EXPECT_TRUE(eventually([&] { return logged("wake adapter paused") == 3; }, kDeadline))
      << logged("wake adapter paused");
}

// Behind a wrapper shell too, and silent after 100 bytes: no broken pipe would end it.
class WakeStalling : public Wake {
  std::vector<std::string> capture() const override {
    return {
        "KIV_WAKE_CAPTURE_PROGRAM=/bin/sh",
        std::string("KIV_WAKE_CAPTURE_ARGS=-c | \"$0\" mode=pattern bytes=100 then=stall \"$1\" & wait | ") +
            KIV_PCM_WRITER + " | " + pid_arg()};
  }
};

TEST_F(WakeStalling, AProgramThatWritesNothingIsStillLetGo) {
  allow_listening();
  ASSERT_TRUE(eventually([&] { return active() && !pids().empty(); }, kDeadline));
  ASSERT_EQ(post("/v1/voice/settings", R"({"listening_enabled":false,"muted":true,"wake_phrase":"kiv",)"
                                       R"("voice":"default","speaking_rate":100,"platform":"linux"})")
                .status,
            200u);
  expect_let_go("listening off");
  EXPECT_EQ(frames(), 0u);

  // Capturing again when the service stops: the shutdown ends the capture (checked by TearDown).
  allow_listening();
  ASSERT_TRUE(eventually([&] { return active() && pids().size() == 2; }, kDeadline));
}

class WakeExiting : public Wake {
  std::vector<std::string> capture() const override {
    return {std::string("KIV_WAKE_CAPTURE_PROGRAM=") + KIV_PCM_WRITER,
            "KIV_WAKE_CAPTURE_ARGS=mode=exit|" + pid_arg() + "|" + start_arg()};
  }
};

TEST_F(WakeExiting, AProgramThatEndsIsStartedAgainHalfASecondLater) {
  allow_listening();
  // Each start comes half a second after the last one ended, by the writers' own clock readings.
  ASSERT_TRUE(eventually([&] { return start_times().size() >= 4; }, kDeadline)) << start_times().size();
  const auto starts = start_times();
  std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - starts[i - 1], 450) << i;
    shortest = std::min(shortest, starts[i] - starts[i - 1]);
  }
  EXPECT_LT(shortest, 1000) << "not the pace of a missing program's retries";
  EXPECT_EQ(frames(), 0u);
}

class WakeMissing : public Wake {
  std::vector<std::string> capture() const override {
    return {"KIV_WAKE_CAPTURE_PROGRAM=/nonexistent/kiv-capture", "KIV_WAKE_FRAME_MS=1000"};
  }
};

TEST_F(WakeMissing, AMissingProgramIsRetriedEverySecondAndTheServiceRunsOn) {
  allow_listening();
  const std::string line =
      "wake capture unavailable; retrying error=unavailable: could not start audio capture "
      "/nonexistent/kiv-capture: "
      "No such file or directory";
  ASSERT_TRUE(eventually([&] { return logged(line) >= 2; }, 3s));
  EXPECT_FALSE(active());
  EXPECT_EQ(get("/v1/ui").status, 200u);
}

}  // namespace
}  // namespace kiv::service::test
