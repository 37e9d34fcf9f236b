#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kiv-core/text.hpp"

namespace kiv::core {
namespace {

TEST(Text, UpperCaseFollowsFullUnicodeRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"status", "STATUS"}, {"straße", "STRASSE"},   {"éà ü", "ÉÀ Ü"}, {"", ""},
      {"ǆ", "Ǆ"},           {"\xff", "\xEF\xBF\xBD"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(to_upper(in), out) << in;
}

TEST(Text, PaddingCountsCharactersNotBytes) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"abc", 5, "abc  "},
      {"éééééééééé", 12, "éééééééééé  "},
      {"exactly12chr", 12, "exactly12chr"},
      {"thirteen char", 12, "thirteen char"},
      {"", 2, "  "},
  };
  for (const auto& [in, width, out] : cases) EXPECT_EQ(pad_right(in, width), out) << in;
}

TEST(Text, ClipKeepsMaxCharactersAndMarksTheCut) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"abcdefghijklmnopq", 16, "abcdefghijklmnop…"},
      {"abcdefghijklmnop", 16, "abcdefghijklmnop"},
      {"ééé", 2, "éé…"},
      {"ééé", 3, "ééé"},
      {"", 4, ""},
  };
  for (const auto& [in, max, out] : cases) EXPECT_EQ(clip_text(in, max), out) << in;
}

TEST(Text, TruncateMakesOneTrimmedLine) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"a\nb\tc\rd", 10, "a b c\rd"},
      {" \n\u00a0padded\u3000 ", 10, "padded"},
      {"abcd efgh", 5, "abcd …"},
      {std::string(400, 'x'), 400, std::string(400, 'x')},
      {std::string(401, 'x'), 400, std::string(400, 'x') + "…"},
      {"\n\t ", 4, ""},
  };
  for (const auto& [in, max, out] : cases) EXPECT_EQ(truncate_ellipsis(in, max), out) << in;
}

}  // namespace
}  // namespace kiv::core
