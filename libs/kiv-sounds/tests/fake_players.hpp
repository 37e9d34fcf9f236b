#pragma once
// Fake audio players written as shell scripts into a fresh directory that serves as the whole PATH,
// and the cue driver run as a fresh process with that PATH.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/exit_status.hpp"
#include "testing/proc.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::sounds::test {

// What one fake does. Every start appends a line to the directory's "calls" file:
//   "version <name> <pid> <args>" for a probe (last argument "--version"), then "answered <name> <pid>";
//   "start <name> <pid> <n> <args>" for the n-th playback, then "end <name> <pid> <n>" when it is done;
// with <args> each argument followed by "|". Playback n saves what it read to "<name>.<n>.pcm".
struct FakePlayer {
  std::string name;
  int version_exit = 0;
  // Shell run before answering "--version": "/bin/sleep 0.5", "exec /bin/sleep 1000", "/bin/rm -f \"$0\"".
  std::string before_answer;
  // One behaviour per playback, the last one repeating: "read"; "exit" (ends without reading);
  // "slow" (reads, then sleeps 0.2 s); "hang" (never reads, never ends); "inspect" (reads, after
  // noting in "<name>.<n>.inherited" whether descriptor 50 is open and its blocked and ignored signals).
  std::vector<std::string> plays = {"read"};
};

struct Line {
  std::string verb, name;
  long pid = 0;
  std::string rest;  // "<n> <args>" or "<args>"
};

class PlayerDir {
 public:
  void add(const FakePlayer& player);
  std::vector<Line> calls() const;
  std::string pcm(const std::string& name, int n) const;
  std::string inherited(const std::string& name, int n) const;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

struct DriverRun {
  process::ExitStatus status;
  std::string err;              // the log lines
  std::vector<long> waited_ms;  // one per wait step
  std::vector<long> queued_ms;  // one per play step
  std::vector<std::string> threads;
};

// Runs the cue driver with only PATH (the player directory) and, when given, KIV_SOUNDS in its
// environment.
DriverRun run_driver(const PlayerDir& players, const std::vector<std::string>& steps,
                     std::optional<std::string> kiv_sounds = std::nullopt);

}  // namespace kiv::sounds::test
