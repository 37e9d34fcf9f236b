/*
 * Turns samples into a frame after checking the rate and then that there are any.
 */
#include "kiv-voice/audio_frame.hpp"

namespace kiv::voice {

core::Result<AudioFrame> audio_frame_new(std::uint32_t sample_rate, std::vector<std::int16_t> samples,
                                         std::uint64_t sequence) {
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) {
    return core::fail(core::ErrorKind::invalid_input("audio sample rate must be 8000-192000 Hz"));
  }
  if (samples.empty()) return core::fail(core::ErrorKind::invalid_input("audio frame must contain samples"));
  // Filled by position, so the values must follow the header's member order; the time is that of
  // this call.
  return AudioFrame{std::move(samples), sequence, core::now_utc(), sample_rate};
}

}  // namespace kiv::voice
