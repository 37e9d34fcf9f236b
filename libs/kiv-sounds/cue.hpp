#pragma once
// The two short cues the command line and the dashboard play.

#include <cstdint>
#include <string_view>

namespace kiv::sounds {

struct SoundCue {
  enum class Kind : std::uint8_t { launch, tab };
  Kind kind = Kind::launch;
  // The tab cue's pitch comes from index mod 6; unused by the launch cue.
  std::uint8_t index = 0;

  static constexpr SoundCue launch() { return {Kind::launch, 0}; }
  static constexpr SoundCue tab(std::uint8_t index) { return {Kind::tab, index}; }
  friend constexpr bool operator==(SoundCue, SoundCue) = default;
};

}  // namespace kiv::sounds
