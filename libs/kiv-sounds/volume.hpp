#pragma once
// The process-wide cue volume: 70 is unity gain, 0 silence, 112 and above the 1.6 ceiling.

#include <cstdint>

namespace kiv::sounds {

inline constexpr std::uint8_t kDefaultCueVolume = 70;

std::uint8_t cue_volume();
// Callable from any thread; a cue being synthesised takes the new value from its next sample on.
void set_cue_volume(std::uint8_t volume);

// The factor a volume scales each sample by.
double cue_gain(std::uint8_t volume);

}  // namespace kiv::sounds
