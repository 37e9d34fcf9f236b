#pragma once
// Playing cues without making the caller wait on the audio.
// The cue volume (set_cue_volume) comes with this header.

#include "kiv-sounds/cue.hpp"
#include "kiv-sounds/volume.hpp"

namespace kiv::sounds {

// Queues the cue and returns at once; never fails.
void play_cue(SoundCue cue);
// Queues the cue and waits, at most 2 s, until it has been played.
void play_cue_and_wait(SoundCue cue);

}  // namespace kiv::sounds
