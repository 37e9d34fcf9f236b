#pragma once
// Text that came from outside the program (other devices' messages and names, memory values, file
// names, agent output, error texts of a service or the centre) reaches the terminal through here, so
// that it cannot move the cursor, rewrite earlier lines, set the window title or hide text.

#include <string>
#include <string_view>

namespace kiv::cli {

// Control characters other than tab and line feed, DEL and ESC become "\x1b"-style escapes, C1
// controls (U+0080 to U+009F) "\u{9b}"-style ones, and bytes that are not UTF-8 "\xff"-style ones.
// Every other text comes back unchanged.
std::string terminal_safe(std::string_view text);

// terminal_safe of the text and a line feed, appended to `out`.
void append_safe_line(std::string& out, std::string_view text);

}  // namespace kiv::cli
