/*
 * Computes a cue sample by sample: the index gives a time, the time a waveform value, and that
 * value is scaled by the volume and cut to 16 bits. The waveforms depend only on the time and, for
 * a tab cue, its index. pcm_bytes then lays the samples out as the byte stream for a player.
 */
#include "kiv-sounds/synth.hpp"

#include <algorithm>
#include <cmath>

#include "kiv-sounds/volume.hpp"

// Every cue must come out bit for bit the same on every build: keep the evaluation order as written,
// with the C library's sin, exp and pow, and no fused multiply-add (the build turns contraction off).
#if defined(__FAST_MATH__)
#error "kiv-sounds must not be built with fast-math"
#endif

namespace kiv::sounds {

namespace {

constexpr double kTwoPi = 6.283185307179586;

double tab_value(std::uint8_t index, double t) {
  const double f0 = 720.0 + 95.0 * static_cast<double>(index % 6);
  // The slope of phi is f0 * (1 - 1.125 * t), so the pitch falls by 18 percent in 0.16 s: index 0
  // goes from 720 Hz to about 590 Hz.
  const double phi = kTwoPi * (f0 * t - (0.18 * f0) * (t * t) / 0.32);
  const double tone = 0.74 * std::sin(phi) + 0.2 * std::sin(2.0 * phi);
  const double envelope =
      std::min(t / 0.003, 1.0) * std::pow(1.0 - std::min(t / 0.16, 1.0), 0.4) * std::exp(-24.0 * t);
  double click = 0.0;
  if (t < 0.012) click = 0.16 * (1.0 - t / 0.012) * std::sin(kTwoPi * 2400.0 * t);
  return tone * envelope + click;
}

// A decaying sine with a 4 ms attack, sounding for 0.15 s from u = 0.
double ping(double amplitude, double frequency, double u) {
  if (u < 0.0 || u >= 0.15) return 0.0;
  return amplitude * std::sin(kTwoPi * frequency * u) * std::min(u / 0.004, 1.0) * std::exp(-25.0 * u);
}

double launch_value(double t) {
  if (t < 0.36) {
    // The pitch climbs steadily from 190 Hz at t = 0 to 730 Hz at t = 0.36.
    const double phi = kTwoPi * (190.0 * t + 540.0 * (t * t) / 0.72);
    const double tone = 0.62 * std::sin(phi) + 0.24 * std::sin(2.0 * phi) + 0.08 * std::sin(3.01 * phi);
    return std::pow(1.0 - t / 0.36, 0.55) * std::min(t / 0.018, 1.0) * tone *
           (0.86 + 0.14 * std::sin(kTwoPi * 17.0 * t));
  }
  const double u = t - 0.36;
  // The pings start at 0.39 s and 0.49 s and overlap for 0.05 s.
  return ping(0.58, 987.77, u - 0.03) + ping(0.46, 1318.51, u - 0.13);
}

std::int16_t to_sample(double x, double gain) {
  double v = std::clamp(x, -1.0, 1.0);
  v = v * 0.3;
  v = v * gain;
  v = v * 32767.0;
  // Converting an out-of-range double to int16_t is undefined, hence this second clamp. The cast
  // drops the fraction: x = 1 with gain 1 gives 9830.1, stored as 9830.
  v = std::clamp(v, -32768.0, 32767.0);
  return static_cast<std::int16_t>(v);
}

}  // namespace

std::vector<std::int16_t> synth_cue(SoundCue cue) {
  return synth_cue(cue, [](std::size_t) { return cue_volume(); });
}

std::vector<std::int16_t> synth_cue(SoundCue cue, const std::function<std::uint8_t(std::size_t)>& volume_at) {
  std::vector<std::int16_t> samples(cue_sample_count(cue));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(kSampleRate);
    const double x = cue.kind == SoundCue::Kind::launch ? launch_value(t) : tab_value(cue.index, t);
    samples[i] = to_sample(x, cue_gain(volume_at(i)));
  }
  return samples;
}

std::string pcm_bytes(const std::vector<std::int16_t>& samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Going through the unsigned type gives plain bit patterns to split: -2 becomes 0xfffe,
    // written as fe ff.
    const auto u = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(u & 0xff);
    bytes[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return bytes;
}

}  // namespace kiv::sounds
