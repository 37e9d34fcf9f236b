#pragma once
// The worker that plays queued cues one at a time through the first local audio player found.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-sounds/cue_queue.hpp"
#include "kiv-sounds/players.hpp"
#include "log/log.hpp"

namespace kiv::sounds {

inline constexpr std::string_view kLogTarget = "kiv_sounds";

// A probe still running after this long is killed and counts as not found.
inline constexpr std::chrono::milliseconds kProbeLimit{2000};
// A player still running this long past its cue's length is killed.
inline constexpr std::chrono::milliseconds kPlayerGrace{3000};

struct PlayOutcome {
  enum class Kind { played, could_not_start, pipe_closed };
  Kind kind = Kind::played;
  std::string error;
};

// How the worker reaches the players: child processes in a program, fakes in some tests.
class CueOutput {
 public:
  virtual ~CueOutput() = default;
  // True when the player, run with "--version", started and exited with status 0 within kProbeLimit.
  virtual bool probe(CuePlayer player) = 0;
  // Starts the player, writes the bytes to its standard input, closes it and waits for the player's
  // exit (its status ignored), killing it once `limit` has passed since the start.
  virtual PlayOutcome play(CuePlayer player, std::string_view pcm, std::chrono::milliseconds limit) = 0;
};

// The first player in probe order whose probe succeeds; logs the outcome.
std::optional<CuePlayer> choose_player(CueOutput& output, spdlog::logger& log);

// Probes, then serves requests in arrival order until the sender is gone. The worker may still run
// while the process exits, so it is handed everything it uses (the log included) by its starter.
void sound_worker(CueReceiver receiver, CueOutput& output, std::shared_ptr<spdlog::logger> log);

// How long a player may run for this cue.
std::chrono::milliseconds player_limit(SoundCue cue);

}  // namespace kiv::sounds
