/*
 * Measures how loud each frame is and turns the run of levels into start and end events,
 * remembering between frames only whether speech is on and how many quiet frames have followed the
 * last loud one.
 */
#include "kiv-voice/energy_vad.hpp"

#include <algorithm>
#include <cmath>

namespace kiv::voice {

float rms_level(const std::vector<std::int16_t>& samples) {
  // An empty list would divide by zero below.
  if (samples.empty()) return 0;
  double sum = 0;
  for (auto s : samples) {
    double x = static_cast<double>(s) / 32767.0;
    sum += x * x;
  }
  return static_cast<float>(std::min(std::sqrt(sum / static_cast<double>(samples.size())), 1.0));
}

std::vector<VadEvent> EnergyVad::voice_activity_step(const AudioFrame& frame) {
  std::vector<VadEvent> events;
  const float level = rms_level(frame.samples);
  if (threshold_ <= level) {
    // Any loud frame starts the quiet count again, so pauses shorter than the hangover do not
    // split speech.
    silent_frames_ = 0;
    if (!speaking_) {
      speaking_ = true;
      events.emplace_back(SpeechStart{level});
    }
  } else if (speaking_) {
    if (++silent_frames_ >= hangover_frames_) {
      speaking_ = false;
      silent_frames_ = 0;
      events.emplace_back(SpeechEnd{});
    }
  }
  return events;
}

}  // namespace kiv::voice
