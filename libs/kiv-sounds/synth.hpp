#pragma once
// Synthesis of a cue into mono signed 16-bit samples at 48 kHz.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv-sounds/cue.hpp"

namespace kiv::sounds {

// The cue's samples in time order, each scaled by the cue volume read for that sample.
std::vector<std::int16_t> synth_cue(SoundCue cue);

// As synth_cue, with the volume of sample i given by volume_at(i).
std::vector<std::int16_t> synth_cue(SoundCue cue, const std::function<std::uint8_t(std::size_t)>& volume_at);

// Two bytes per sample, least significant first, no header: what a player reads as raw PCM.
std::string pcm_bytes(const std::vector<std::int16_t>& samples);

}  // namespace kiv::sounds
