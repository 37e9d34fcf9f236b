#pragma once
// A capture: one frame source and one voice-activity gate, owned together. Dropping the pipeline
// drops the source and so ends its capture program.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kiv-voice/energy_vad.hpp"
#include "kiv-voice/frame_source.hpp"

namespace kiv::voice {

struct CapturePipeline {
  std::unique_ptr<FrameSource> source;
  EnergyVad detector;
  std::uint64_t frames_read = 0;  // counted before a frame reaches the gate
};

struct Pumped {
  std::vector<VadEvent> events;  // of the frames read, in order
  bool ended = false;            // the source's stream is over
};

// Reads up to `max` frames and passes each through the gate. With a wait, a read that passes it
// before its frame is complete ends the pump early (neither ended nor a frame; the partial frame
// stays with the source). The first error is returned and the events gathered so far are dropped.
core::Result<Pumped> pump_capture_frames(CapturePipeline& pipeline, std::uint64_t max,
                                         std::optional<std::chrono::milliseconds> wait = std::nullopt);

}  // namespace kiv::voice
