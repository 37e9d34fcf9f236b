#pragma once
// ASCII-only letter rules of the control texts: phrases are matched after A-Z alone is lower-cased
// (core::ascii_lower), and a page word a patch names is stored with a-z alone upper-cased
// (core::ascii_upper).

namespace kiv::control {

inline bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}

}  // namespace kiv::control
