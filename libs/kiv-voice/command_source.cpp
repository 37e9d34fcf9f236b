/*
 * Cuts the byte stream of a child process into whole audio frames. spawn_capture_process checks
 * the settings, starts the program and hands it to a CommandFrameSource whose buffer holds exactly
 * one frame. Each read goes on filling that buffer from filled_, which survives a wait that ran
 * out, so a frame may be gathered over several calls.
 */
#include "kiv-voice/command_source.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "invariant/assert.hpp"

namespace kiv::voice {

// The pipe is taken from child_, not from the moved-from parameter, so child_ must stay declared
// before out_. A sample is two bytes: 320 samples need 640.
CommandFrameSource::CommandFrameSource(process::Child child, std::uint64_t samples_per_frame,
                                       std::uint32_t sample_rate)
    : child_(std::move(child)),
      out_(std::move(child_.out())),
      sample_rate_(sample_rate),
      pending_(samples_per_frame * 2) {}

CommandFrameSource::~CommandFrameSource() {
  if (child_.valid()) {
    (void)child_.kill();
    (void)child_.wait();
  }
  out_.close();
}

core::Result<CaptureRead> CommandFrameSource::read_capture_frame(
    std::optional<std::chrono::milliseconds> wait) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole frame; a program that trickles bytes cannot stretch the wait
  // with each piece.
  std::optional<Clock::time_point> deadline;
  if (wait) deadline = Clock::now() + *wait;
  while (filled_ < pending_.size()) {
    std::optional<std::chrono::milliseconds> left;
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with zero; a deadline already
      // passed gives 0.
      left = std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                      std::chrono::milliseconds(0));
    }
    auto got = out_.read_some(std::span(pending_).subspan(filled_), left);
    if (!got) {
      return core::fail(core::ErrorKind::unavailable("audio capture read failed: " + got.error().message()));
    }
    // The wait ran out: filled_ stays, and the next call continues there.
    if (!*got) return CaptureRead{};
    // Zero bytes mean the end of the stream; a partial frame is dropped.
    if (**got == 0) {
      filled_ = 0;
      return CaptureRead{std::nullopt, true};
    }
    filled_ += **got;
  }
  filled_ = 0;

  std::vector<std::int16_t> samples(pending_.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto low = static_cast<unsigned char>(pending_[2 * i]);
    auto high = static_cast<unsigned char>(pending_[2 * i + 1]);
    // Going through unsigned char keeps a negative low byte from spilling into the high one: bytes
    // 0x34 0x12 give 0x1234, 0xFF 0xFF give -1.
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  ++sequence_;
  auto frame = audio_frame_new(sample_rate_, std::move(samples), sequence_);
  // The capture configuration was checked before the process started: its frames hold samples at a
  // rate a frame may have.
  KIV_ASSERT(frame.has_value());
  if (!frame) return core::fail(std::move(frame.error()));
  return CaptureRead{std::move(*frame), false};
}

core::Result<std::unique_ptr<CommandFrameSource>> spawn_capture_process(const WakeCaptureConfig& config) {
  if (auto valid = validate_capture_config(config); !valid) return core::fail(std::move(valid.error()));
  const process::Command command{.program = config.program,
                                 .args = config.args,
                                 .in = process::Stdio::null,
                                 .out = process::Stdio::pipe,
                                 .err = process::Stdio::null,
                                 .own_group = true};
  auto child = process::spawn(command);
  if (!child) {
    return core::fail(core::ErrorKind::unavailable(
        fmt::format("could not start audio capture {}: {}", config.program, child.error().message())));
  }
  // No source owns the child yet, so it is killed and reaped here.
  if (!child->out().is_open()) {
    (void)child->kill();
    (void)child->wait();
    return core::fail(core::ErrorKind::unavailable("audio capture process has no stdout pipe"));
  }
  return std::make_unique<CommandFrameSource>(std::move(*child), samples_per_frame(config),
                                              config.sample_rate);
}

}  // namespace kiv::voice
