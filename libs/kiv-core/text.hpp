#pragma once
// Unicode-aware helpers for texts in UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::core {

// The code point at byte `i`, and `i` moved past it; an invalid byte reads as U+FFFD, one byte long.
std::int32_t next_char(std::string_view text, std::size_t& i);
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);
// Leading and trailing characters with the Unicode White_Space property removed.
std::string_view trim_white_space(std::string_view text);
// Nothing left after trimming white space (the empty text included).
bool is_blank(std::string_view text);
// Number of Unicode scalar values (invalid bytes count one each).
std::size_t count_chars(std::string_view text);
// Full Unicode upper case ("ß" becomes "SS"); invalid bytes become U+FFFD.
std::string to_upper(std::string_view text);
// Full Unicode lower case ("İ" becomes "i̇"); invalid bytes become U+FFFD.
std::string to_lower(std::string_view text);
// A-Z alone lower-cased, and a-z alone upper-cased; every other byte as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// `bytes` read as UTF-8, each invalid sequence (its longest valid beginning, or one byte) replaced by
// U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);
// The text followed by spaces up to `width` characters; a longer text is returned whole.
std::string pad_right(std::string_view text, std::size_t width);
// The first `max` characters, nothing added.
std::string_view first_chars(std::string_view text, std::size_t max);
// The first `max` characters, followed by "…" when the text has more.
std::string clip_text(std::string_view text, std::size_t max);
// One line of at most `max` characters and "…": line feeds and tabs become blanks, white space at the
// ends goes, then clip_text.
std::string truncate_ellipsis(std::string_view text, std::size_t max);

}  // namespace kiv::core
