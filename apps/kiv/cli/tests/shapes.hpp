#pragma once
// Every line shape of the styling with a sample input, and what each must come out as, plain and
// styled. The entry probe prints the same samples.

#include <string>
#include <string_view>
#include <vector>

namespace kiv::cli::test {

// In this order: ok, error, warn, paint in each colour, panel rows (short, exactly 12, 13 and
// accented labels, a value painted before), a panel line, section headers (a word, empty, "ß"), the
// footer.
std::vector<std::string> sample_shapes();

struct GoldenShape {
  std::string_view plain;
  std::string_view styled;
};
extern const std::vector<GoldenShape> kGoldenShapes;

}  // namespace kiv::cli::test
