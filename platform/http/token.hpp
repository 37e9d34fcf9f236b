#pragma once
// Tokens: the words of HTTP that header names, methods and media types are made of.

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

}  // namespace kiv::http
