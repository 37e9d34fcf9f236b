#include "kiv-sounds/player_process.hpp"

#include "process/child.hpp"
#include "process/run.hpp"

namespace kiv::sounds {

namespace {

using Clock = std::chrono::steady_clock;

class PlayerProcesses final : public CueOutput {
 public:
  bool probe(CuePlayer player) override {
    process::Command command = player_command(player);
    command.args.push_back("--version");
    command.in = process::Stdio::inherit;
    command.out = process::Stdio::null;
    command.err = process::Stdio::null;
    // A probe that has not answered within the limit is killed by run() and counts as not found.
    auto ran = process::run(command, kProbeLimit);
    return ran && ran->status.success();
  }

  PlayOutcome play(CuePlayer player, std::string_view pcm, std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    process::Command command = player_command(player);
    command.in = process::Stdio::pipe;
    auto started = process::spawn(command);
    if (!started) return {PlayOutcome::Kind::could_not_start, started.error().message()};
    process::Child& child = *started;
    PlayOutcome outcome;
    const auto left_to_write = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (auto written = child.in().write_all(pcm, left_to_write); !written)
      outcome = {PlayOutcome::Kind::pipe_closed, written.error().message()};
    child.in().close();
    // The exit status and any error of the wait are of no interest; a player still running at
    // the deadline is killed (and reaped by the process layer).
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto ended = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (ended && !*ended && child.kill()) {
      // Let it be gone before the next cue's player starts, so that no two cues ever overlap.
      (void)child.wait_for(std::chrono::seconds(1));
    }
    return outcome;
  }
};

}  // namespace

process::Command player_command(CuePlayer player) {
  return process::Command{.program = std::string(player_program(player)), .args = player_arguments(player)};
}

CueOutput& player_processes() {
  // Never destroyed: the worker may still use it while the process exits.
  static PlayerProcesses* processes = new PlayerProcesses;
  return *processes;
}

}  // namespace kiv::sounds
