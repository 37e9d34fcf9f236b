/*
 * Checks the capture settings and works out the samples in one frame. The rate bounds are those of
 * audio_frame.hpp, so a rate accepted here also passes when frames are built.
 */
#include "kiv-voice/capture_config.hpp"

#include "kiv-core/text.hpp"
#include "kiv-voice/audio_frame.hpp"

namespace kiv::voice {

core::Status validate_capture_config(const WakeCaptureConfig& config) {
  if (core::is_blank(config.program)) {
    return core::fail(core::ErrorKind::invalid_input("capture program must not be empty"));
  }
  if (config.sample_rate < kMinSampleRate || config.sample_rate > kMaxSampleRate) {
    return core::fail(core::ErrorKind::invalid_input("capture sample rate must be 8000-192000 Hz"));
  }
  if (config.frame_ms < 1 || config.frame_ms > 1000) {
    return core::fail(core::ErrorKind::invalid_input("capture frame duration must be 1-1000 ms"));
  }
  return {};
}

core::Error invalid_wake_config_error(const core::Error& error) {
  return core::Error("invalid wake capture configuration: " + error.joined());
}

std::uint64_t samples_per_frame(const WakeCaptureConfig& config) {
  // Widened first, so the product cannot overflow. The smallest accepted settings, 8000 Hz and 1
  // ms, still give 8 samples.
  return std::uint64_t{config.sample_rate} * config.frame_ms / 1000;
}

}  // namespace kiv::voice
