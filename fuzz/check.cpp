/*
 * Turns a failed check into a report on stderr and ends the process; the message is printed as it
 * is, while each detail is escaped first so that input bytes cannot break its line.
 */
#include "fuzz/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace kiv::fuzz {

namespace {

void print_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (unsigned char c : text) {
    // Doubled so that a backslash in the input cannot pass for an escape.
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  std::fprintf(stderr, "  %s\n", out.c_str());
}

}  // namespace

void fail(std::string_view what, std::string_view detail, std::string_view more) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) print_escaped(detail);
  if (!more.empty()) print_escaped(more);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kiv::fuzz
