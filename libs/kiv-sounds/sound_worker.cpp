/*
 * Picks one audio player up front, then turns each queued request into PCM bytes and hands them to
 * that player, one at a time. A failed playback is logged at debug level, and the loop goes on to
 * the next request with the same player.
 */
#include "kiv-sounds/sound_worker.hpp"

#include "kiv-sounds/synth.hpp"

namespace kiv::sounds {

std::optional<CuePlayer> choose_player(CueOutput& output, spdlog::logger& log) {
  for (CuePlayer player : kProbeOrder) {
    if (output.probe(player)) {
      log.info("quorvex sound backend ready player={}", player_program(player));
      return player;
    }
  }
  log.debug("no local audio player found; quorvex cues stay silent");
  return std::nullopt;
}

// The launch cue's 29760 samples give 620 ms and so a limit of 3620 ms. Multiplying before
// dividing keeps the fraction of a second.
std::chrono::milliseconds player_limit(SoundCue cue) {
  return std::chrono::milliseconds(cue_sample_count(cue) * 1000 / kSampleRate) + kPlayerGrace;
}

namespace {

void play_one(SoundCue cue, CuePlayer player, CueOutput& output, spdlog::logger& log) {
  log.debug("playing quorvex cue cue={}", cue_name(cue));
  const std::string pcm = pcm_bytes(synth_cue(cue));
  const PlayOutcome outcome = output.play(player, pcm, player_limit(cue));
  switch (outcome.kind) {
    case PlayOutcome::Kind::played:
      break;
    case PlayOutcome::Kind::could_not_start:
      log.debug("quorvex cue player could not start player={} error={}", player_program(player),
                outcome.error);
      break;
    case PlayOutcome::Kind::pipe_closed:
      log.debug("quorvex cue pipe closed player={} error={}", player_program(player), outcome.error);
      break;
  }
}

}  // namespace

void sound_worker(CueReceiver receiver, CueOutput& output, std::shared_ptr<spdlog::logger> log) {
  const std::optional<CuePlayer> player = choose_player(output, *log);
  while (std::optional<CueRequest> request = receiver.receive()) {
    if (player) play_one(request->cue, *player, output, *log);
    // Signalled even when there is no player to use, or a caller waiting for a silent cue would
    // sit out its full wait.
    if (request->done) request->done->set_value();
  }
}

}  // namespace kiv::sounds
