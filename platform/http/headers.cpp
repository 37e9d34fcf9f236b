/*
 * Looks up and edits header fields by a linear scan of the vector, and checks or compares their
 * text. Names and list tokens go through the same ASCII case folding, so lookup, removal and token
 * search agree on what matches.
 */
#include "http/headers.hpp"

#include <algorithm>

#include "http/token.hpp"

namespace kiv::http {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_field_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range test without
    // this cast.
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, lower, lower);
}

// For "keep-alive, Upgrade" and "upgrade", the first item ends at comma 10 and differs; the rest,
// trimmed, matches.
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    auto comma = value.find(',');
    auto item = trim_blanks(value.substr(0, comma));
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The view points into the stored field, so changing the fields can leave it dangling.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields) {
    if (iequals(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

bool Headers::contains(std::string_view name) const {
  return get(name).has_value();
}

void Headers::add(std::string name, std::string value) {
  fields.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
  // Removal comes first, while name is still intact; the new field goes to the end, not to the old
  // one's place.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields, [&](const Header& f) { return iequals(f.name, name); });
}

}  // namespace kiv::http
