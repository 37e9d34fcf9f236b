/*
 * Works out the cue waveforms and the 16-bit conversion on its own, calling nothing from
 * synth.cpp. The constants and the order of the arithmetic follow that file, and the order matters
 * because it decides the rounding. A formula changed in only one of the two places makes their
 * results differ.
 */
#include "reference_cues.hpp"

#include <cmath>

namespace kiv::sounds::test {

namespace {
const double two_pi = 6.283185307179586;
double lesser(double a, double b) {
  return a < b ? a : b;
}
}  // namespace

std::vector<double> reference_values(bool tab, unsigned index) {
  // 0.16 s for a tab cue and 0.62 s for the launch cue, at 48000 samples per second.
  const int n = tab ? 7680 : 29760;
  std::vector<double> xs;
  for (int i = 0; i < n; i++) {
    double t = i / 48000.0;
    double x;
    if (tab) {
      double f0 = 720 + 95 * (double)(index % 6);
      double phi = two_pi * (f0 * t - (0.18 * f0) * (t * t) / 0.32);
      double tone = 0.74 * sin(phi) + 0.2 * sin(2 * phi);
      double env = lesser(t / 0.003, 1) * pow(1 - lesser(t / 0.16, 1), 0.4) * exp(-24 * t);
      double click = t < 0.012 ? 0.16 * (1 - t / 0.012) * sin(two_pi * 2400 * t) : 0;
      x = tone * env + click;
    } else if (t < 0.36) {
      double phi = two_pi * (190 * t + 540 * (t * t) / 0.72);
      double tone = 0.62 * sin(phi) + 0.24 * sin(2 * phi) + 0.08 * sin(3.01 * phi);
      x = pow(1 - t / 0.36, 0.55) * lesser(t / 0.018, 1) * tone * (0.86 + 0.14 * sin(two_pi * 17 * t));
    } else {
      double u = t - 0.36;
      double u1 = u - 0.03, u2 = u - 0.13;
      double p1 = 0, p2 = 0;
      if (u1 >= 0 && u1 < 0.15) p1 = 0.58 * sin(two_pi * 987.77 * u1) * lesser(u1 / 0.004, 1) * exp(-25 * u1);
      if (u2 >= 0 && u2 < 0.15)
        p2 = 0.46 * sin(two_pi * 1318.51 * u2) * lesser(u2 / 0.004, 1) * exp(-25 * u2);
      // Both tones sound between t = 0.49 and t = 0.54; before t = 0.39 neither has begun and the
      // sum is zero.
      x = p1 + p2;
    }
    xs.push_back(x);
  }
  return xs;
}

std::int16_t reference_sample(double x, double gain) {
  if (x > 1) x = 1;
  if (x < -1) x = -1;
  // Evaluated from left to right, like the separate steps of to_sample; grouping the constants
  // could change the last bit and so the truncated sample.
  double v = x * 0.3 * gain * 32767;
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return (std::int16_t)std::trunc(v);
}

}  // namespace kiv::sounds::test
