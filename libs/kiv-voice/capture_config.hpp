#pragma once
// The capture program of the wake adapter and the checks of its settings.

#include <cstdint>
#include <string>
#include <vector>

#include "kiv-core/error.hpp"

namespace kiv::voice {

struct WakeCaptureConfig {
  std::string program;
  std::vector<std::string> args;  // passed as they stand, never through a shell
  std::uint32_t sample_rate = 16000;
  std::uint32_t frame_ms = 20;
};

// Invalid input, the first that fails: "capture program must not be empty" (blank), "capture sample
// rate must be 8000-192000 Hz", "capture frame duration must be 1-1000 ms".
core::Status validate_capture_config(const WakeCaptureConfig& config);

// "invalid wake capture configuration: " followed by the error's text ("invalid input: ...").
core::Error invalid_wake_config_error(const core::Error& error);

// sample_rate x frame_ms / 1000, the fraction dropped: 320 at 16 kHz and 20 ms.
std::uint64_t samples_per_frame(const WakeCaptureConfig& config);

}  // namespace kiv::voice
