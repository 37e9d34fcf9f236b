#pragma once
// Playing cues without making the caller wait on the audio.

#include <cstdint>

#include "kiv-sounds/cue.hpp"

namespace kiv::sounds {

// Queues the cue and returns at once; never fails.
void play_cue(SoundCue cue);
// Queues the cue and waits, at most about 2 s, until it has been played.
void play_cue_and_wait(SoundCue cue);
// The process-wide cue volume (70 is unity gain), read afresh for every sample.
void set_cue_volume(std::uint8_t volume);

}  // namespace kiv::sounds
