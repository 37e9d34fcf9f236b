#include "kiv-sounds/player.hpp"

namespace kiv::sounds {

// Playback is not wired up yet: cues are accepted and dropped.
void play_cue(SoundCue) {}
void play_cue_and_wait(SoundCue) {}

}  // namespace kiv::sounds
