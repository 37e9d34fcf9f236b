/*
 * Walks the text sequence by sequence, stepping over ASCII bytes directly and leaving the others
 * to utf8_length, whose 0 ends the search.
 */
#include "json/utf8.hpp"

namespace kiv::json {

std::size_t invalid_utf8_at(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(p + i, text.size() - i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

}  // namespace kiv::json
