/*
 * Trims, counts, cuts, repairs and re-cases UTF-8 text with ICU's character data. The walking
 * functions step through next_char, so a cut falls between characters and invalid bytes still move
 * the index on. Full case mapping goes through an ICU string and back, while the ASCII variants
 * change single bytes of a copy.
 */
#include "kiv-core/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "json/utf8.hpp"

namespace kiv::core {

namespace {

// The text through one of ICU's case mappings (root locale), back in UTF-8.
template <class Map>
std::string with_case(std::string_view text, Map map) {
  // ICU takes 32-bit lengths, so the text must be shorter than 2 GiB.
  auto unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  map(unicode);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

// `i` must be below text.size(), since U8_NEXT reads a byte before it checks for the end; the
// loops here test that first.
std::int32_t next_char(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  auto n = static_cast<int32_t>(text.size());
  auto at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, n, c);
  i = static_cast<std::size_t>(at);
  // A negative value marks an ill-formed sequence. The index has already moved past it, so loops
  // over bad input still end.
  return c < 0 ? 0xFFFD : c;
}

bool is_utf8(std::string_view text) {
  return json::invalid_utf8_at(text) == std::string_view::npos;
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
  // In " a b " the inner blank is kept once `b` moves `end` on, and the last blank is not. A text
  // of white space alone leaves `end` at `begin`, hence empty.
  for (std::size_t i = begin; i < text.size();) {
    bool space = u_isUWhiteSpace(next_char(text, i));
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_char(text, i);
  return n;
}

std::string to_upper(std::string_view text) {
  return with_case(text, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::string to_lower(std::string_view text) {
  return with_case(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte characters lie outside A-Z, so they pass unchanged.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  // Counts characters, not bytes: "é" takes three blanks to reach width 4.
  for (auto n = count_chars(text); n < width; ++n) out.push_back(' ');
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t max) {
  std::size_t i = 0;
  std::size_t n = 0;
  while (i < text.size() && n < max) {
    next_char(text, i);
    ++n;
  }
  return text.substr(0, std::min(i, text.size()));
}

std::string clip_text(std::string_view text, std::size_t max) {
  const std::string_view head = first_chars(text, max);
  // Equal sizes mean nothing was cut, so a text of exactly `max` characters gets no ellipsis.
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "\u2026";
}

std::string truncate_ellipsis(std::string_view text, std::size_t max) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  // Trimmed before cutting, so leading blanks do not use up the limit.
  return clip_text(trim_white_space(flat), max);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    // An invalid sequence is passed over as its longest valid beginning.
    const bool invalid = next_char(bytes, i) == 0xFFFD;
    // A genuine U+FFFD in the input also lands here and is written as the same three bytes.
    out.append(invalid ? "\xEF\xBF\xBD" : bytes.substr(start, i - start));
  }
  return out;
}

}  // namespace kiv::core
