#pragma once
// Tokens, the words of HTTP that header names, methods and media types are made of, and the blanks
// around them.

#include <algorithm>
#include <string_view>

namespace kiv::http {

// A letter, a digit or one of !#$%&'*+-.^_`|~.
inline bool is_token_char(char c) {
  constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         marks.find(c) != std::string_view::npos;
}

// One or more token characters.
inline bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// A space or a tab.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The text without its leading and trailing blanks.
inline std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace kiv::http
