#pragma once
// Frames from a capture program: raw signed 16-bit little-endian mono PCM on its standard output.
// The program leads a process group of its own; dropping the source kills the group and reaps the
// program, so neither it nor anything it started outlives its capture.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kiv-voice/capture_config.hpp"
#include "kiv-voice/frame_source.hpp"
#include "process/child.hpp"

namespace kiv::voice {

class CommandFrameSource final : public FrameSource {
 public:
  CommandFrameSource(process::Child child, std::uint64_t samples_per_frame, std::uint32_t sample_rate);
  // Kills the program's group and waits for the program; neither step can fail the caller.
  ~CommandFrameSource() override;
  CommandFrameSource(const CommandFrameSource&) = delete;
  CommandFrameSource& operator=(const CommandFrameSource&) = delete;

  // Unavailable "audio capture read failed: {}" for a failing read.
  core::Result<CaptureRead> read_capture_frame(std::optional<std::chrono::milliseconds> wait) override;

  pid_t pid() const { return child_.pid(); }

 private:
  process::Child child_;
  process::Pipe out_;
  std::uint32_t sample_rate_;
  std::uint64_t sequence_ = 0;
  std::vector<char> pending_;  // one frame's bytes
  std::size_t filled_ = 0;     // of them, read so far
};

// Starts the program with its arguments, standard input and error on the null device, standard output
// a pipe, this process's environment and working directory. The configuration's own error; or
// unavailable "could not start audio capture {program}: {reason}", "audio capture process has no
// stdout pipe".
core::Result<std::unique_ptr<CommandFrameSource>> spawn_capture_process(const WakeCaptureConfig& config);

}  // namespace kiv::voice
