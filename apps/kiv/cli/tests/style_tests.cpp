// The line shapes plain and styled, the per-thread switch, and the escaping of outside text.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/error_line.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-core/text.hpp"
#include "shapes.hpp"

namespace kiv::cli {
namespace {

// Leaves the switch of the test's thread off afterwards.
struct Styled {
  explicit Styled(bool on) { set_styling(on); }
  ~Styled() { set_styling(false); }
};

TEST(Style, EveryShapePlainAndStyled) {
  for (bool on : {false, true}) {
    Styled styled(on);
    const auto shapes = test::sample_shapes();
    ASSERT_EQ(shapes.size(), test::kGoldenShapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const auto& golden = test::kGoldenShapes[i];
      EXPECT_EQ(shapes[i], on ? golden.styled : golden.plain) << "shape " << i;
    }
  }
}

TEST(Style, PlainShapesHoldNoEscapeByte) {
  for (const auto& line : test::sample_shapes()) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(Style, WidthsCountCharacters) {
  Styled styled(false);
  // 1 + 1 + 12 + 1 + value: the accented label pads to 12 characters, not 12 bytes.
  EXPECT_EQ(panel_row("Gerätename", "v"), "║ Gerätename   v");
  // Header: 10 + title + 1 + 56 + 1 characters; "ß" upper-cases to two.
  EXPECT_EQ(core::count_chars(section_header("ab")), 10u + 2 + 1 + 56 + 1);
  EXPECT_EQ(core::count_chars(section_header("ß")), 10u + 2 + 1 + 56 + 1);
  EXPECT_EQ(core::count_chars(section_footer()), 62u);
}

TEST(Style, TheSwitchBelongsToOneThread) {
  Styled styled(true);
  EXPECT_NE(style_ok("x").find('\x1b'), std::string::npos);
  std::vector<std::string> elsewhere;
  std::thread([&] { elsewhere = test::sample_shapes(); }).join();
  for (std::size_t i = 0; i < elsewhere.size(); ++i) EXPECT_EQ(elsewhere[i], test::kGoldenShapes[i].plain);
}

TEST(TerminalText, ControlsBecomeVisibleEscapesAndOrdinaryTextStays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain words, ✓ ║ ╔═ Küche 東京 🎉", "plain words, ✓ ║ ╔═ Küche 東京 🎉"},
      {"tab\tand\nline feed", "tab\tand\nline feed"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},        // clear the screen, cursor home
      {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},  // window title
      {"secret\rfake", "secret\\x0dfake"},         // rewrite the line
      {"back\x08space", "back\\x08space"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\u{9b}31m"},  // C1 control sequence introducer
      {"\xc2\x85next", "\\u{85}next"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is no control
      {"bad \xff byte", "bad \\xff byte"},
      {"cut \xe2\x80", "cut \\xe2\\x80"},
      {"\x9b"
       "31m",
       "\\x9b31m"},  // a lone C1 byte, not UTF-8
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(terminal_safe(in), out);
}

TEST(ErrorLine, JoinsTheChainAndEscapesIt) {
  auto error = core::Error("inner \x1b[31mred").context("middle").context("outer");
  {
    Styled styled(false);
    EXPECT_EQ(error_line(error), "✗ kiv: outer: middle: inner \\x1b[31mred");
  }
  Styled styled(true);
  EXPECT_EQ(error_line(error), "\x1b[38;2;255;60;80m✗ kiv: outer: middle: inner \\x1b[31mred\x1b[0m");
}

}  // namespace
}  // namespace kiv::cli
