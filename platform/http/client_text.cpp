/*
 * Walks the bytes once without decoding code points: the lead byte fixes how many continuation
 * bytes must follow and the range of the second, and the run is then copied as it stands or
 * replaced.
 */
#include "http/client_text.hpp"

namespace kiv::http {

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the range allowed for its second byte.
    int need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c == 0xE0) {
      // The narrowed second byte keeps out overlong forms (E0, F0), surrogates (ED) and values
      // above U+10FFFF (F4).
      need = 2, low = 0xA0;
    } else if (c == 0xED) {
      need = 2, high = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
      need = 2;
    } else if (c == 0xF0) {
      need = 3, low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      need = 3;
    } else if (c == 0xF4) {
      need = 3, high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < need && j < n) {
      auto d = static_cast<unsigned char>(bytes[j]);
      if (d < low || d > high) break;
      low = 0x80, high = 0xBF;
      ++j, ++seen;
    }
    if (seen == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // j rests on the first byte that did not fit, which is read again as a lead: E2 82 41 gives
    // one U+FFFD and then "A".
    i = j;
  }
  return out;
}

}  // namespace kiv::http
