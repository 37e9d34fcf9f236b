#pragma once
// Where frames come from: one read at a time, waiting at most a given time, so that a caller can look
// at other things between waits without losing a partly read frame.

#include <chrono>
#include <optional>

#include "kiv-core/error.hpp"
#include "kiv-voice/audio_frame.hpp"

namespace kiv::voice {

struct CaptureRead {
  std::optional<AudioFrame> frame;  // a complete frame
  bool ended = false;               // the source's stream is over; a partial frame was dropped
  // Neither: the wait passed before the frame was complete; what came so far is kept for the next read.
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame, the end of the stream, or (with a wait) nothing yet. No wait: until one of the two.
  virtual core::Result<CaptureRead> read_capture_frame(std::optional<std::chrono::milliseconds> wait) = 0;
};

}  // namespace kiv::voice
