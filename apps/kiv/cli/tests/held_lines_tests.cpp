// Lines held for later: the first bytes in memory, the rest in a temporary file, written out whole and
// in order.

#include <gtest/gtest.h>

#include <string>

#include "cli/held_lines.hpp"

namespace kiv::cli {
namespace {

std::string written(HeldLines& lines) {
  std::string out;
  auto done = lines.write_to([&out](std::string_view piece) { out += piece; });
  EXPECT_TRUE(done) << done.error().joined();
  return out;
}

TEST(HeldLines, LinesPastTheMemoryComeBackFromTheFileInOrder) {
  // Lines of many lengths, among them empty ones, one that just fills the memory and one longer than it.
  for (const std::size_t memory : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20}) {
    SCOPED_TRACE(memory);
    HeldLines lines(memory);
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
      std::string line = "#" + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 97), 'x');
      if (i == 3) line = std::string(99 - expected.size(), 'f');
      if (i % 500 == 7) line.clear();
      if (i == 4000) line = std::string(200 * 1024, 'l');
      lines.add(line);
      expected += line + "\n";
    }
    EXPECT_EQ(written(lines), expected);
  }
  HeldLines none;
  EXPECT_EQ(written(none), "");
}

}  // namespace
}  // namespace kiv::cli
