/*
 * Narrows a view of the header's value step by step and copies out only the token, giving none at
 * the first check that fails; "BEARER  abc " yields "abc".
 */
#include "server/bearer.hpp"

#include <algorithm>

namespace kiv::server {

std::optional<std::string> extract_bearer_token(const http::Headers& headers) {
  auto value = headers.get("Authorization");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (!std::all_of(v.begin(), v.end(), [](char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; })) {
    return std::nullopt;
  }
  // Only a space ends the scheme: a tab straight after "Bearer" leaves no match and gives none.
  auto blank = v.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  if (!http::iequals(v.substr(0, blank), "bearer")) return std::nullopt;
  std::string_view token = v.substr(blank + 1);
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!token.empty() && is_space(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace kiv::server
