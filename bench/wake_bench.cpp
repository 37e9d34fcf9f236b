// The wake adapter's loop in-process on a temporary home, over the tests' capture program, at 1, 20
// and 1000 ms frames. Every cycle takes the runtime status and looks whether the voice settings changed
// (on a connection the loop keeps, read again only after a commit) before it reads one frame, as the
// service does.
//   - unpaced: the program writes as fast as the loop takes its output; frames per second and CPU per
//     frame of this process (the loop) and of the program.
//   - paced: the program writes in real time; the CPU share of this process.
//   - floor: the same program writing as fast as a bare reader takes its output, nothing else done.
// Run by hand: build/bench/wake_bench [seconds per run, default 3]

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "kiv-voice/command_source.hpp"
#include "local/loops/voice_settings.hpp"
#include "local/loops/wake_adapter.hpp"
#include "replica/db.hpp"
#include "testing/centre_double.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv;
using Clock = std::chrono::steady_clock;

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double children_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

voice::WakeCaptureConfig writer(std::uint32_t frame_ms, bool paced) {
  return {KIV_PCM_WRITER,
          {"mode=tone", "frame_ms=" + std::to_string(frame_ms), paced ? "paced=1" : "paced=0"},
          16000,
          frame_ms};
}

struct Run {
  double frames_per_s = 0;
  double own_cpu_s = 0;      // this process, per second of wall time
  double program_cpu_s = 0;  // the capture program, per second of wall time
};

Run run_loop(const local::LocalState& state, std::uint32_t frame_ms, bool paced, double seconds) {
  auto frames = [&] { return state.runtime_snapshot().wake.frames_processed; };
  auto adapter = local::start_wake_thread(state, writer(frame_ms, paced)).value();
  while (frames() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto f0 = frames();
  const auto cpu0 = process_cpu_s();
  const auto child0 = children_cpu_s();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto f1 = frames();
  const auto wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto cpu1 = process_cpu_s();
  adapter.stop();  // the program is reaped here, so its CPU time is counted
  return {double(f1 - f0) / wall, (cpu1 - cpu0) / wall, (children_cpu_s() - child0) / wall};
}

Run run_floor(std::uint32_t frame_ms, double seconds) {
  auto source = voice::spawn_capture_process(writer(frame_ms, false)).value();
  std::uint64_t n = 0;
  const auto cpu0 = process_cpu_s();
  const auto child0 = children_cpu_s();
  const auto t0 = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
    auto read = source->read_capture_frame(std::nullopt).value();
    if (read.frame) ++n;
  }
  const auto wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto cpu1 = process_cpu_s();
  source.reset();
  return {double(n) / wall, (cpu1 - cpu0) / wall, (children_cpu_s() - child0) / wall};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 3.0;
  std::string pattern = (fs::temp_directory_path() / "kiv-wake-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  auto state = local::LocalState::create(dir / "home", kiv::testing::unavailable_centres()).value();
  auto expires = core::now_utc();
  expires.seconds += 3600;
  state.set_voice_session({"bench-token", expires, sync::VoiceSessionKind::Realtime});
  {
    auto db = replica::open_local_db(replica::db_path(state.home)).value();
    api::VoiceSettings settings;
    settings.listening_enabled = true;
    settings.muted = false;
    settings.platform = core::DevicePlatform::Linux;
    if (!local::save_voice_settings(db, settings)) return 1;
  }
  // One connection held open, as the service holds one, so the replica's log stays in place.
  auto keeper = replica::open_local_db(replica::db_path(state.home)).value();

  // What one cycle's look at the permission costs without any capture.
  {
    constexpr int kChecks = 2000;
    local::WakePermission permission(replica::db_path(state.home));
    const auto cpu0 = process_cpu_s();
    const auto t0 = Clock::now();
    for (int i = 0; i < kChecks; ++i) {
      if (!permission.allowed(state)) return 1;
    }
    const auto wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("permission check (status, settings on a kept connection): %.1f us wall, %.1f us CPU\n\n",
                wall / kChecks * 1e6, (process_cpu_s() - cpu0) / kChecks * 1e6);
  }

  std::printf("%-6s %-8s %14s %16s %18s %14s\n", "frame", "run", "frames/s", "loop CPU/frame",
              "program CPU/frame", "loop CPU share");
  for (std::uint32_t frame_ms : {1U, 20U, 1000U}) {
    const auto floor = run_floor(frame_ms, seconds);
    const auto fast = run_loop(state, frame_ms, false, seconds);
    const auto real = run_loop(state, frame_ms, true, std::max(seconds, 3.0));
    auto per_frame_us = [](double cpu, double fps) { return fps > 0 ? cpu / fps * 1e6 : 0.0; };
    std::printf("%4ums %-8s %14.0f %13.1f us %15.1f us %13.2f%%\n", frame_ms, "floor", floor.frames_per_s,
                per_frame_us(floor.own_cpu_s, floor.frames_per_s),
                per_frame_us(floor.program_cpu_s, floor.frames_per_s), floor.own_cpu_s * 100);
    std::printf("%4ums %-8s %14.0f %13.1f us %15.1f us %13.2f%%\n", frame_ms, "unpaced", fast.frames_per_s,
                per_frame_us(fast.own_cpu_s, fast.frames_per_s),
                per_frame_us(fast.program_cpu_s, fast.frames_per_s), fast.own_cpu_s * 100);
    std::printf("%4ums %-8s %14.1f %13.1f us %15.1f us %13.2f%%\n", frame_ms, "paced", real.frames_per_s,
                per_frame_us(real.own_cpu_s, real.frames_per_s),
                per_frame_us(real.program_cpu_s, real.frames_per_s), real.own_cpu_s * 100);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
