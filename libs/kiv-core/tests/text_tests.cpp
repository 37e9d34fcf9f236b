/*
 * Checks the UTF-8 text helpers against tables of inputs and expected results. Lengths and widths
 * in the tables count characters, and inputs with multi-byte letters make a helper that counted
 * bytes fail. Broken input has rows of its own for the case mappings and the lossy reader, where
 * U+FFFD has to appear in place of the bad bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kiv-core/text.hpp"

namespace kiv::core {
namespace {

TEST(Text, UpperCaseFollowsFullUnicodeRules) {
  // A mapping may change the length: "straße" has six characters and its upper case seven. The
  // byte FF is invalid alone and comes out as U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"status", "STATUS"}, {"straße", "STRASSE"},   {"éà ü", "ÉÀ Ü"}, {"", ""},
      {"ǆ", "Ǆ"},           {"\xff", "\xEF\xBF\xBD"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(to_upper(in), out) << in;
}

TEST(Text, LowerCaseFollowsFullUnicodeRules) {
  // U+0130 becomes two code points, a plain i and the combining dot U+0307.
  const std::vector<std::pair<std::string, std::string>> cases = {{"No Credentials", "no credentials"},
                                                                  {"ÉÀ Ü", "éà ü"},
                                                                  {"\u0130", "i\u0307"},
                                                                  {"\xff", "\xEF\xBF\xBD"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
}

TEST(Text, LossyUtf8ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // Some literals are split because a hex escape takes in all hex digits that follow: "\xFFb"
  // would be read as one escape.
  std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // cut short at the end
      {"\xE2\x80", r},  // one replacement for the whole beginning
      {"\xE2\x80"
       "A",
       r + "A"},
      {"\xED\xA0\x80", r + r + r},          // a surrogate: not a beginning at all
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(Text, PaddingCountsCharactersNotBytes) {
  // Ten é take twenty bytes, so counting bytes against a width of 12 would add no blanks at all,
  // where two are due.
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
  // The mark comes on top of the limit: 17 letters clipped to 16 give 17 characters, and a text of
  // exactly 16 stays unmarked.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"abcdefghijklmnopq", 16, "abcdefghijklmnop…"},
      {"abcdefghijklmnop", 16, "abcdefghijklmnop"},
      {"ééé", 2, "éé…"},
      {"ééé", 3, "ééé"},
      {"", 4, ""},
  };
  for (const auto& [in, max, out] : cases) EXPECT_EQ(clip_text(in, max), out) << in;
  EXPECT_EQ(first_chars("ééé", 2), "éé");
  EXPECT_EQ(first_chars("abc", 16), "abc");
}

TEST(Text, TruncateMakesOneTrimmedLine) {
  // Carriage returns are kept. The ends are trimmed before the cut, so a blank just before the cut
  // stays, as in "abcd …".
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
