/*
 * Escapes text byte by byte, turns a query into name/value pairs and hides chosen values in a
 * request target. Masking copies whatever it does not hide exactly as it was sent.
 */
#include "http/query.hpp"

#include <algorithm>

namespace kiv::http {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Reading bytes as unsigned keeps those above 0x7F positive, so both kHex indexes stay within 0
  // to 15: 0xE9 gives "%E9".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::vector<QueryPair> parse_query(std::string_view query) {
  std::vector<QueryPair> pairs;
  for (auto& [name, value] : json::decode_form(query)) pairs.push_back({std::move(name), std::move(value)});
  return pairs;
}

std::string mask_query_values(std::string_view target, const std::vector<std::string>& names) {
  auto q = target.find('?');
  if (q == std::string_view::npos || names.empty()) return std::string(target);
  std::string out(target.substr(0, q + 1));
  auto query = target.substr(q + 1);
  bool first = true;
  while (true) {
    auto amp = query.find('&');
    auto item = query.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    auto eq = item.find('=');
    // Decoded only for the comparison: with "token" in `names`, "to%6Ben=x" is recognised and
    // comes out as "to%6Ben=***".
    auto name = percent_decode(item.substr(0, eq), true);
    if (eq != std::string_view::npos && std::find(names.begin(), names.end(), name) != names.end()) {
      out.append(item.substr(0, eq + 1)).append("***");
    } else {
      out.append(item);
    }
    // Tested after the item is written, so a trailing "&" survives.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace kiv::http
