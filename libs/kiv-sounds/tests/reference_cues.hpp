#pragma once
// A plain second writing of the cue formulas, used to produce the checked-in golden hashes and to
// check every volume's conversion sample by sample.

#include <cstdint>
#include <vector>

namespace kiv::sounds::test {

// The unconverted value x of every sample of the launch cue (tab = false) or of a tab cue.
std::vector<double> reference_values(bool tab, unsigned index);

// x clamped, times 0.3, times gain, times 32767, clamped, truncated toward zero.
std::int16_t reference_sample(double x, double gain);

}  // namespace kiv::sounds::test
