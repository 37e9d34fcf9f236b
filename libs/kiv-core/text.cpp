#include "kiv-core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kiv::core {

namespace {

// Code point at byte i and the index after it; invalid bytes read as U+FFFD, one byte long.
UChar32 next_char(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  auto n = static_cast<int32_t>(text.size());
  auto at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, n, c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? 0xFFFD : c;
}

}  // namespace

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(next_char(text, next))) break;
    begin = next;
  }
  // Walk forward remembering where the last non-space character ends.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    bool space = u_isUWhiteSpace(next_char(text, i));
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_char(text, i);
  return n;
}

}  // namespace kiv::core
