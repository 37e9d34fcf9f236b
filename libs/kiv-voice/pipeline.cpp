/*
 * Moves frames from the source through the gate until the count is reached, the stream ends, a
 * wait runs out or a read fails.
 */
#include "kiv-voice/pipeline.hpp"

namespace kiv::voice {

core::Result<Pumped> pump_capture_frames(CapturePipeline& pipeline, std::uint64_t max,
                                         std::optional<std::chrono::milliseconds> wait) {
  Pumped pumped;
  for (std::uint64_t i = 0; i < max; ++i) {
    auto read = pipeline.source->read_capture_frame(wait);
    if (!read) return core::fail(std::move(read.error()));
    if (read->ended) {
      pumped.ended = true;
      break;
    }
    if (!read->frame) break;
    // Raised only for a complete frame, and kept when a later read fails.
    ++pipeline.frames_read;
    for (auto& e : pipeline.detector.voice_activity_step(*read->frame)) pumped.events.push_back(std::move(e));
  }
  return pumped;
}

}  // namespace kiv::voice
