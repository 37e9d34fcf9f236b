/*
 * Makes text printable by decoding it as UTF-8 one character at a time and replacing control
 * characters and broken bytes with visible escapes.
 */
#include "cli/terminal_text.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

namespace kiv::cli {

std::string terminal_safe(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past what it read, also for a malformed sequence, where c turns negative; so
    // the loop ends and start to i spans the bad bytes.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      for (int32_t b = start; b < i; ++b) out += fmt::format("\\x{:02x}", bytes[b]);
    } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c >= 0x80 && c <= 0x9F) {
      // Doubled braces are literal ones in fmt.
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

void append_safe_line(std::string& out, std::string_view text) {
  out += terminal_safe(text);
  out += '\n';
}

}  // namespace kiv::cli
