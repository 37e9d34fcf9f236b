#pragma once
// One frame of captured audio: signed 16-bit mono samples, numbered by their source. Frames live in
// memory for one step only; no audio is written anywhere.

#include <cstdint>
#include <vector>

#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"

namespace kiv::voice {

inline constexpr std::uint32_t kMinSampleRate = 8000;
inline constexpr std::uint32_t kMaxSampleRate = 192000;

struct AudioFrame {
  std::vector<std::int16_t> samples;  // never empty
  std::uint64_t sequence = 0;         // the source's frame number, the first being 1
  core::UtcTime captured_at;          // when the frame was complete
  std::uint32_t sample_rate = 0;      // Hz
};

// Invalid input: "audio sample rate must be 8000-192000 Hz", then "audio frame must contain samples".
core::Result<AudioFrame> audio_frame_new(std::uint32_t sample_rate, std::vector<std::int16_t> samples,
                                         std::uint64_t sequence);

}  // namespace kiv::voice
