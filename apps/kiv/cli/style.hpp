#pragma once
// Terminal styling of the command line's output: a per-thread switch, painting in 24-bit colour, and
// the fixed line shapes built on it. The operations only build texts; none prints.

#include <string>
#include <string_view>

namespace kiv::cli {

// A foreground colour: the select-graphic-rendition sequence that follows ESC.
struct Colour {
  std::string_view sequence;
};

inline constexpr Colour GREEN{"\x1b[38;2;91;255;39m"};
inline constexpr Colour GREY{"\x1b[38;2;140;165;140m"};
inline constexpr Colour LIGHT_GREEN{"\x1b[38;2;176;255;145m"};
inline constexpr Colour RED{"\x1b[38;2;255;60;80m"};

// The calling thread's switch; off on every thread until set.
void set_styling(bool on);

// With the switch on: the colour, the text, the reset; else the text unchanged.
std::string paint(Colour colour, std::string_view text);

std::string style_ok(std::string_view message);     // "✓ " and the message, green
std::string style_error(std::string_view message);  // "✗ " and the message, red
std::string style_warn(std::string_view message);   // "! " and the message, light green

// "║", the label padded to 12 characters (never cut) and painted green, and the value as given.
std::string panel_row(std::string_view label, std::string_view value);
// panel_row of the value made safe for the terminal, and a line feed, appended to `out`.
void add_safe_row(std::string& out, std::string_view label, std::string_view value);
// "║" and the text as given.
std::string panel_line(std::string text);
// "╔═ KIV // ", the title in upper case, a space, 56 "═" and "╗", green.
std::string section_header(std::string_view title);
// "╚", 60 "═" and "╝", grey.
std::string section_footer();

}  // namespace kiv::cli
