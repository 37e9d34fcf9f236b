// Audio frames, the energy gate and frames read from a real capture program.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "capture_programs.hpp"
#include "kiv-voice/command_source.hpp"
#include "kiv-voice/pipeline.hpp"
#include "testing/proc.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::voice {
namespace {

using test::read_pids;

using namespace std::chrono_literals;

// The rate and the number 1 are fixed because the gate looks at the samples alone.
AudioFrame frame_of(std::vector<std::int16_t> samples) {
  return audio_frame_new(16000, std::move(samples), 1).value();
}
// With all samples equal the RMS level is the value's size over 32767: 20000 gives about 0.61 and
// 100 about 0.003, well to either side of the default threshold of 0.15. The default of 320
// samples is 20 ms at 16 kHz.
AudioFrame constant_frame(std::int16_t value, std::size_t n = 320) {
  return frame_of(std::vector<std::int16_t>(n, value));
}

std::string error_text(const core::Error& e) {
  return e.joined();
}

// Both ends of the rate range pass and their outer neighbours fail. The case of 7999 with no
// samples breaks both rules and must name the rate, which fixes the order of the checks. An empty
// message marks a case that succeeds.
TEST(AudioFrame, RateThenSamplesAreChecked) {
  const std::tuple<std::uint32_t, std::size_t, std::string> cases[] = {
      {8000, 1, ""},
      {192000, 4, ""},
      {7999, 1, "invalid input: audio sample rate must be 8000-192000 Hz"},
      {192001, 1, "invalid input: audio sample rate must be 8000-192000 Hz"},
      {7999, 0, "invalid input: audio sample rate must be 8000-192000 Hz"},
      {16000, 0, "invalid input: audio frame must contain samples"},
  };
  for (const auto& [rate, n, message] : cases) {
    auto frame = audio_frame_new(rate, std::vector<std::int16_t>(n, 1), 7);
    if (message.empty()) {
      ASSERT_TRUE(frame) << rate;
      EXPECT_EQ(frame->sequence, 7u);
      EXPECT_EQ(frame->sample_rate, rate);
    } else {
      ASSERT_FALSE(frame) << rate << " " << n;
      EXPECT_EQ(error_text(frame.error()), message);
    }
  }
}

TEST(EnergyVad, LevelsAndTheThreshold) {
  EXPECT_EQ(rms_level(constant_frame(0).samples), 0.0F);
  EXPECT_EQ(rms_level(constant_frame(32767).samples), 1.0F);
  EXPECT_EQ(rms_level(constant_frame(-32768).samples), 1.0F) << "capped";
  // The two samples add up to zero, but their squares do not: the level depends on size, not on
  // sign.
  EXPECT_FLOAT_EQ(rms_level(frame_of({16000, -16000}).samples), 16000.0F / 32767.0F);

  // A level equal to the threshold is speech; just below it is not.
  const auto at = constant_frame(4915);
  // Taken from rms_level itself, so the comparison in the gate is between two identical floats and
  // no rounding of a written constant can decide it. 4915 gives about 0.149998, a little under the
  // default threshold.
  const float threshold = rms_level(at.samples);
  EnergyVad vad(threshold);
  auto below = vad.voice_activity_step(constant_frame(4914));
  EXPECT_TRUE(below.empty());
  auto start = vad.voice_activity_step(at);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(std::get<SpeechStart>(start[0]).level, threshold);
}

// In the fifth case the seven quiet frames 1 to 7 are forgotten at the loud frame 8, and the eight
// from 9 to 16 end the speech at 16. The last case shows that quiet frames before any speech give
// no event, and that speech can start again right after an end.
TEST(EnergyVad, SpeechEndsOnTheEighthQuietFrame) {
  // L loud, q quiet; the events by frame index.
  const std::pair<std::string, std::string> cases[] = {
      {"Lqqqqqqq", "0s"},
      {"LqqqqqqqL", "0s"},
      {"Lqqqqqqqq", "0s 8e"},
      {"LqqqqqqqLqqqqqqq", "0s"},
      {"LqqqqqqqLqqqqqqqq", "0s 16e"},
      {"LLLL", "0s"},
      {"qqLqqqqqqqqLq", "2s 10e 11s"},
  };
  for (const auto& [frames, expected] : cases) {
    EnergyVad vad;
    std::string seen;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      auto events = vad.voice_activity_step(constant_frame(frames[i] == 'L' ? 20000 : 100));
      ASSERT_LE(events.size(), 1u);
      for (const auto& e : events) {
        if (!seen.empty()) seen += ' ';
        seen += std::to_string(i) + (std::holds_alternative<SpeechStart>(e) ? "s" : "e");
      }
    }
    EXPECT_EQ(seen, expected) << frames;
  }
}

// The blank program comes with a bad rate and a bad duration, and the first bad rate with a bad
// duration, so each message also proves which check runs first.
TEST(CaptureConfig, ChecksInOrderAndFrameSizes) {
  const std::tuple<std::string, std::uint32_t, std::uint32_t, std::string> cases[] = {
      {"rec", 8000, 1, ""},
      {"rec", 192000, 1000, ""},
      {" \t", 7999, 0, "capture program must not be empty"},
      {"rec", 7999, 0, "capture sample rate must be 8000-192000 Hz"},
      {"rec", 192001, 20, "capture sample rate must be 8000-192000 Hz"},
      {"rec", 16000, 0, "capture frame duration must be 1-1000 ms"},
      {"rec", 16000, 1001, "capture frame duration must be 1-1000 ms"},
  };
  for (const auto& [program, rate, ms, message] : cases) {
    auto valid = validate_capture_config({program, {}, rate, ms});
    if (message.empty()) {
      EXPECT_TRUE(valid) << program << rate << ms;
    } else {
      ASSERT_FALSE(valid) << program << rate << ms;
      // The wrapper puts its own words before the full text of the inner error, whose "invalid
      // input: " prefix therefore stays in the middle.
      EXPECT_EQ(error_text(invalid_wake_config_error(valid.error())),
                "invalid wake capture configuration: invalid input: " + message);
    }
  }
  // 44100 Hz for 1 ms is 44.1 samples, and the fraction is dropped.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint64_t> sizes[] = {
      {16000, 20, 320}, {44100, 1, 44}, {8000, 1, 8}, {192000, 1000, 192000}};
  for (const auto& [rate, ms, samples] : sizes) {
    EXPECT_EQ(samples_per_frame({"rec", {}, rate, ms}), samples) << rate << " " << ms;
  }
}

// ---- frames from a capture program ----

WakeCaptureConfig writer(std::vector<std::string> args, std::uint32_t rate = 16000, std::uint32_t ms = 20) {
  // `rate` and `ms` set only the frame size the source expects; the writer learns its own from
  // `args`. With neither given the two sides agree on 16000 Hz and 20 ms, but a test that changes
  // one must change the other too.
  return {KIV_PCM_WRITER, std::move(args), rate, ms};
}

// Throws because the ASSERT macros return without a value and so cannot be used in a function that
// returns one.
CapturePipeline pipeline_of(const WakeCaptureConfig& config) {
  auto source = spawn_capture_process(config);
  if (!source) throw std::runtime_error(source.error().joined());
  return {std::move(*source)};
}

// The samples that the writer's byte pattern should decode to, low byte first. Bytes 0 and 1 are 0
// and 7, so the first sample is 0x0700, or 1792; bytes 2 and 3 are 14 and 21, so the second is
// 0x150E, or 5390.
std::vector<std::int16_t> pattern_samples(std::size_t n, std::size_t first_byte = 0) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto b = [&](std::size_t k) { return static_cast<std::uint16_t>(((first_byte + k) * 7) % 256); };
    out[i] = static_cast<std::int16_t>(b(2 * i) | (b(2 * i + 1) << 8));
  }
  return out;
}

TEST(CommandSource, FramesComeWholeFromPiecesAndInOrder) {
  // A frame written in 3-byte pieces is the same as one written at once, read with short waits that
  // keep the part read so far.
  for (const std::string piece : {"0", "3"}) {
    // 5 ms at 16 kHz is 80 samples, or 160 bytes. In 3-byte pieces that takes 54 writes with a
    // pause of 1 ms after each, far longer than the 2 ms waits below, so a frame has to survive
    // many reads that run out.
    auto source = spawn_capture_process(
        writer({"mode=pattern", "frame_ms=5", "frames=2", "paced=0", "piece=" + piece}, 16000, 5));
    ASSERT_TRUE(source) << source.error().joined();
    std::vector<AudioFrame> frames;
    bool ended = false;
    while (!ended) {
      // A read that gives neither a frame nor the end just goes round again.
      auto read = (*source)->read_capture_frame(2ms);
      ASSERT_TRUE(read) << read.error().joined();
      if (read->frame) frames.push_back(std::move(*read->frame));
      ended = read->ended;
    }
    ASSERT_EQ(frames.size(), 2u) << piece;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(frames[i].sequence, i + 1) << piece;
      EXPECT_EQ(frames[i].sample_rate, 16000u);
      // The writer sends the same bytes for each frame, so both frames are compared with a pattern
      // that starts at byte 0. A byte lost or kept over between frames would shift the second one.
      EXPECT_EQ(frames[i].samples, pattern_samples(80)) << piece << " frame " << i;
    }
  }
}

TEST(CommandSource, EndsWaitsAndFailures) {
  // 100 bytes and the end: no frame, nothing counted.
  auto short_one = pipeline_of(writer({"bytes=100"}));
  // A frame here is 640 bytes, so the stream ends inside the first one.
  auto pumped = pump_capture_frames(short_one, 1).value();
  EXPECT_TRUE(pumped.ended);
  EXPECT_EQ(short_one.frames_read, 0u);

  // A pump of no frames reads nothing, even from a program that writes nothing.
  auto stalled = pipeline_of(writer({"mode=stall"}));
  // This call has no wait, so a single read would block for good on the stalled program.
  EXPECT_TRUE(pump_capture_frames(stalled, 0).value().events.empty());
  // With a wait it comes back when the wait is over, neither ended nor with a frame.
  auto started = std::chrono::steady_clock::now();
  auto waited = pump_capture_frames(stalled, 1, 50ms).value();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_FALSE(waited.ended);
  EXPECT_EQ(stalled.frames_read, 0u);

  // Loud frames through the gate: one start.
  auto tone = pipeline_of(writer({"mode=tone", "frames=3", "paced=0"}));
  // Five are asked for and three exist, so the fourth read meets the end of the stream. The tone
  // peaks at 16000, a level of about 0.35, which keeps all three frames above the threshold.
  auto events = pump_capture_frames(tone, 5).value();
  EXPECT_EQ(tone.frames_read, 3u);
  EXPECT_TRUE(events.ended);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SpeechStart>(events.events[0]));

  // These settings are valid, so the failure comes from starting the program, and its reason is
  // carried in the message.
  auto missing = spawn_capture_process({"/nonexistent/capture", {}, 16000, 20});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().joined(),
            "unavailable: could not start audio capture /nonexistent/capture: No such file or directory");
  // A rate of 100 is refused before anything is started, so it does not matter whether a program
  // named rec exists.
  auto invalid = spawn_capture_process({"rec", {}, 100, 20});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().joined(), "invalid input: capture sample rate must be 8000-192000 Hz");
}

TEST(CommandSource, DroppingTheSourceEndsTheProgramAndEverythingItStarted) {
  // A wrapper script that starts two writers and waits: the capture's process group holds all three.
  testing::TempDir dir;
  const auto pids = dir.path() / "pids";
  const std::string w = KIV_PCM_WRITER;
  // After -c and the script, the shell takes the next two arguments as $0, the writer's path, and
  // $1, the pid file. The shell notes its own id, and its wait keeps it alive as the group's
  // leader while both writers run in the background.
  auto source = spawn_capture_process({"/bin/sh",
                                       {"-c",
                                        "echo $$ >> \"$1\"; \"$0\" mode=stall pid_file=\"$1\" & \"$0\" "
                                        "mode=tone pid_file=\"$1\"; wait",
                                        w, pids.string()},
                                       16000,
                                       20});
  ASSERT_TRUE(source) << source.error().joined();
  // Only the tone writer sends anything, through the standard output it inherited from the shell,
  // so a frame shows that the pipe reaches a grandchild.
  auto frame = (*source)->read_capture_frame(2000ms);
  ASSERT_TRUE(frame && frame->frame);
  // The frame can arrive before the stalled writer has noted its id, hence the polling.
  ASSERT_TRUE(testing::eventually([&] { return read_pids(pids).size() == 3; }, 1s));
  const auto started = read_pids(pids);
  ASSERT_EQ(started.size(), 3u);
  // Read now, because the source is gone after the reset.
  const pid_t leader = (*source)->pid();

  source->reset();
  // The destructor waits for the leader, so this can be checked at once. The writers are children
  // of the shell and are not waited for by the source, so the loop below gives each up to a second
  // to go.
  EXPECT_FALSE(testing::exists(leader)) << "killed and reaped before the drop returns";
  for (auto pid : started) {
    EXPECT_TRUE(testing::eventually([&] { return !testing::alive(pid); }, 1s)) << pid;
  }
}

// A source of the test's own: the frames it is given, then an error.
class ScriptedSource final : public FrameSource {
 public:
  explicit ScriptedSource(int frames) : left_(frames) {}
  core::Result<CaptureRead> read_capture_frame(std::optional<std::chrono::milliseconds>) override {
    // The count drops on each call: with 2, the first two calls give loud frames and the third
    // fails.
    if (left_-- > 0) return CaptureRead{constant_frame(20000), false};
    return core::fail(core::ErrorKind::unavailable("audio capture read failed: broken"));
  }

 private:
  int left_;
};

TEST(Pump, AnErrorDropsTheEventsGatheredAndCountsStay) {
  CapturePipeline p{std::make_unique<ScriptedSource>(2)};
  // The first loud frame opens speech, which is the one event.
  auto two = pump_capture_frames(p, 1).value();
  EXPECT_EQ(two.events.size(), 1u);
  EXPECT_EQ(p.frames_read, 1u);
  // Three frames are asked for, but the source has one left: it is counted, and the next read
  // fails the whole pump. The count therefore ends at 2 although this call returns no Pumped.
  auto failed = pump_capture_frames(p, 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().joined(), "unavailable: audio capture read failed: broken");
  EXPECT_EQ(p.frames_read, 2u);
}

}  // namespace
}  // namespace kiv::voice
