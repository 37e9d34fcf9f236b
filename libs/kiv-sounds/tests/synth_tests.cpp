/*
 * Checks synthesised cues sample by sample, against fixed hashes and against a second computation
 * of the same formulas. The helpers supply the two sides of a comparison: at_volume runs the real
 * synth_cue at one constant volume, and reference_cue converts the reference values with an
 * explicit gain. Because the volume comes in through a callback, those checks do not depend on the
 * process-wide volume. One test does change that shared value, and has to put it back to 70 before
 * it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kiv-core/sha256.hpp"
#include "kiv-sounds/synth.hpp"
#include "kiv-sounds/volume.hpp"
#include "reference_cues.hpp"

namespace kiv::sounds {
namespace {

using Samples = std::vector<std::int16_t>;

// Any kind other than tab is computed as the launch cue.
std::vector<double> values_of(SoundCue cue) {
  return test::reference_values(cue.kind == SoundCue::Kind::tab, cue.index);
}

// Takes a gain factor, not a volume: 1.0 here matches volume 70 in at_volume, and 0.5 matches 35.
Samples reference_cue(SoundCue cue, double gain) {
  Samples out;
  for (double x : values_of(cue)) out.push_back(test::reference_sample(x, gain));
  return out;
}

// The callback ignores the sample index, so the whole cue is converted at one volume.
Samples at_volume(SoundCue cue, std::uint8_t volume) {
  return synth_cue(cue, [volume](std::size_t) { return volume; });
}

// Samples widen to int before std::abs, so -32768 counts as 32768 and does not overflow. An empty
// cue gives 0.
int peak(const Samples& samples) {
  int p = 0;
  for (int s : samples) p = std::max(p, std::abs(s));
  return p;
}

// SHA-256 of each cue's bytes at unity gain, as the reference in this folder computes them.
TEST(CueSynthesis, MatchesTheGoldenHashes) {
  struct Golden {
    SoundCue cue;
    const char* sha256;
    // Largest magnitude at unity gain. When a hash differs, this shows whether the level moved as
    // well.
    int peak;
  };
  const std::vector<Golden> golden = {
      {SoundCue::launch(), "84b692a8c640893c494a537bcdf9966175900ca8d7e4fbd805f128d39286204f", 7269},
      {SoundCue::tab(0), "99a9bebb73acd704e254a8583be356f23bd48c7e1604c38512b926c745a6b0cf", 8602},
      {SoundCue::tab(1), "37cc24e61c568bdf04137645b316eab45994eeb5a8549a64578a0cd203d1ba3a", 8089},
      {SoundCue::tab(2), "8a419496aebaf97444552df9c67e273cf840e5375b64cdffbb085bd2cb495c45", 8124},
      {SoundCue::tab(3), "43fb0d196cd8550442afc5e7335b75f6f8e008a9d4ff95c7e0369d810f601a98", 8241},
      {SoundCue::tab(4), "3921b185e015891d04f5209f0261af90d45e8210a6341c8e7408b28ff71d89fc", 8259},
      {SoundCue::tab(5), "58b70151c2226b0af740c0f204501d9e999c0d9eb9bdcdeef5ced6b510e68aed", 8496},
  };
  for (const auto& g : golden) {
    SCOPED_TRACE(std::string(cue_name(g.cue)) + " " + std::to_string(g.cue.index));
    const Samples samples = at_volume(g.cue, 70);
    EXPECT_EQ(core::sha256_hex(pcm_bytes(samples)), g.sha256);
    // Hashing the reference too tells the sides apart: if only one check fails, that side changed;
    // if both fail with the same new hash, the formulas and the stored hash disagree.
    EXPECT_EQ(core::sha256_hex(pcm_bytes(reference_cue(g.cue, 1.0))), g.sha256);
    EXPECT_EQ(peak(samples), g.peak);
  }
}

TEST(CueSynthesis, EdgeCases) {
  const Samples launch = at_volume(SoundCue::launch(), 70);
  const Samples tab0 = at_volume(SoundCue::tab(0), 70);
  const auto all_zero = [](const Samples& s) {
    return std::ranges::all_of(s, [](auto v) { return v == 0; });
  };
  // Every sample equals the reference's conversion with this gain.
  const auto converted_with = [](SoundCue cue, std::uint8_t volume, double gain) {
    // The comparison is exact, so a gain applied after truncation, or rounded differently, would
    // fail it.
    return at_volume(cue, volume) == reference_cue(cue, gain);
  };
  struct Case {
    const char* what;
    std::function<bool()> holds;
  };
  // Some of the expected numbers follow from the formulas. Tab indexes wrap at six: 252 is 42 * 6
  // and lands on 0, and 255 lands on 3. The peak bound is 0.3 * 32767 = 9830.1, truncated. At two
  // bytes a sample, 59520 bytes are 29760 samples and 15360 bytes are 7680.
  const std::vector<Case> cases = {
      {"sample 0 of the launch cue is 0", [&] { return launch[0] == 0; }},
      {"sample 0 of every tab pitch is 0",
       [] {
         for (std::uint8_t i = 0; i < 6; ++i)
           if (at_volume(SoundCue::tab(i), 70)[0] != 0) return false;
         return true;
       }},
      {"launch samples 17280 to 18720 are 0",
       [&] {
         // The end iterator is exclusive, so 18721 makes 18720 the last sample checked.
         return std::all_of(launch.begin() + 17280, launch.begin() + 18721, [](auto v) { return v == 0; });
       }},
      {"launch sample 18721 is 3", [&] { return launch[18721] == 3; }},
      {"indexes 0, 6 and 252 give one cue",
       [&] { return at_volume(SoundCue::tab(6), 70) == tab0 && at_volume(SoundCue::tab(252), 70) == tab0; }},
      {"index 255 gives index 3's cue",
       [] { return at_volume(SoundCue::tab(255), 70) == at_volume(SoundCue::tab(3), 70); }},
      {"index 5 differs from index 0", [&] { return at_volume(SoundCue::tab(5), 70) != tab0; }},
      {"volume 0 gives all zeros", [&] { return all_zero(at_volume(SoundCue::launch(), 0)); }},
      {"volume 100 is the unity value times 100/70 before truncation",
       [&] { return converted_with(SoundCue::launch(), 100, 100.0 / 70.0); }},
      {"volume 100 is louder", [&] { return peak(at_volume(SoundCue::tab(0), 100)) > peak(tab0); }},
      {"volume 35 is half gain", [&] { return converted_with(SoundCue::tab(4), 35, 0.5); }},
      {"volume 112 reaches the 1.6 ceiling", [&] { return converted_with(SoundCue::launch(), 112, 1.6); }},
      {"volume 255 stays at the ceiling",
       [&] { return at_volume(SoundCue::tab(2), 255) == at_volume(SoundCue::tab(2), 112); }},
      {"no sample at unity gain exceeds 9830", [&] { return peak(launch) <= 9830 && peak(tab0) <= 9830; }},
      {"a launch cue is 59520 bytes", [&] { return pcm_bytes(launch).size() == 59520; }},
      {"a tab cue is 15360 bytes", [&] { return pcm_bytes(tab0).size() == 15360; }},
      {"a volume stored mid-cue changes only later samples",
       [&] {
         // Acts as a volume change arriving at sample 9000: samples 0 to 8999 are asked for at 70,
         // the rest at 100.
         const Samples mixed =
             synth_cue(SoundCue::launch(), [](std::size_t i) -> std::uint8_t { return i < 9000 ? 70 : 100; });
         const Samples loud = at_volume(SoundCue::launch(), 100);
         // The last condition keeps the check meaningful: if both volumes gave equal samples, the
         // two comparisons would pass without proving anything.
         return std::equal(mixed.begin(), mixed.begin() + 9000, launch.begin()) &&
                std::equal(mixed.begin() + 9000, mixed.end(), loud.begin() + 9000) && loud != launch;
       }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.what;
}

// The one-argument synth_cue reads the shared volume, so each value must be set before the call
// that should use it.
TEST(CueSynthesis, ReadsTheProcessWideVolume) {
  // Holds only while no earlier test in the same process has left another volume behind.
  EXPECT_EQ(cue_volume(), 70);
  EXPECT_EQ(synth_cue(SoundCue::tab(1)), at_volume(SoundCue::tab(1), 70));
  set_cue_volume(0);
  const Samples silent = synth_cue(SoundCue::tab(1));
  set_cue_volume(100);
  const Samples loud = synth_cue(SoundCue::tab(1));
  // Restores the default for tests that run later in this process.
  set_cue_volume(70);
  // Silence is a full-length tab cue of 7680 zeros, not an empty one.
  EXPECT_EQ(silent, Samples(7680, 0));
  EXPECT_EQ(loud, at_volume(SoundCue::tab(1), 100));
}

TEST(CueSynthesis, BytesAreLittleEndian) {
  // -2 is 0xFFFE and so becomes fe ff; -32768 is 0x8000 and becomes 00 80. The explicit length 8
  // is needed because the literal contains zero bytes; without it the string would end after four.
  EXPECT_EQ(pcm_bytes({0x0102, -2, 0, -32768}), std::string("\x02\x01\xfe\xff\x00\x00\x00\x80", 8));
}

}  // namespace
}  // namespace kiv::sounds
