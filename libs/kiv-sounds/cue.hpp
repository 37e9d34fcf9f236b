#pragma once
// The two short cues the command line and the dashboard play.

#include <cstddef>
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

inline constexpr int kSampleRate = 48000;

// The name a cue has in log lines.
constexpr std::string_view cue_name(SoundCue cue) {
  return cue.kind == SoundCue::Kind::launch ? "launch" : "tab";
}

// 0.62 s for the launch cue, 0.16 s for a tab cue.
constexpr std::size_t cue_sample_count(SoundCue cue) {
  return cue.kind == SoundCue::Kind::launch ? 29'760 : 7'680;
}

}  // namespace kiv::sounds
