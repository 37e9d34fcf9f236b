#pragma once
// The energy voice-activity gate: a frame whose RMS level reaches the threshold is speech; speech ends
// on the eighth quiet frame in a row.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kiv-voice/audio_frame.hpp"

namespace kiv::voice {

struct SpeechStart {
  float level = 0;  // 0 to 1: the RMS level of the frame that started it
};
struct SpeechEnd {};
struct Phrase {
  std::string text;  // recognised words; no detector of this system makes them
};
using VadEvent = std::variant<SpeechStart, SpeechEnd, Phrase>;

inline constexpr float kWakeVadThreshold = 0.15F;
inline constexpr std::uint32_t kWakeVadHangover = 8;

// The root mean square of the samples over 32767, capped at 1 (all -32768 would give a little more).
float rms_level(const std::vector<std::int16_t>& samples);

class EnergyVad {
 public:
  EnergyVad(float threshold = kWakeVadThreshold, std::uint32_t hangover_frames = kWakeVadHangover)
      : threshold_(threshold), hangover_frames_(hangover_frames) {}

  // At most one event.
  std::vector<VadEvent> voice_activity_step(const AudioFrame& frame);

 private:
  float threshold_;
  std::uint32_t hangover_frames_;
  std::uint32_t silent_frames_ = 0;
  bool speaking_ = false;
};

}  // namespace kiv::voice
