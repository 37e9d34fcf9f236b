#pragma once
// Unicode-aware helpers for texts in UTF-8.

#include <cstddef>
#include <string_view>

namespace kiv::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);
// Leading and trailing characters with the Unicode White_Space property removed.
std::string_view trim_white_space(std::string_view text);
// Nothing left after trimming white space (the empty text included).
bool is_blank(std::string_view text);
// Number of Unicode scalar values (invalid bytes count one each).
std::size_t count_chars(std::string_view text);

}  // namespace kiv::core
