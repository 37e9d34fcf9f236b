#include "kiv-home/saved_json.hpp"

#include <algorithm>
#include <array>

namespace kiv::home {

namespace {

// The first member name of a path such as "token" or "events[3].op".
std::string_view first_segment(std::string_view path) {
  return path.substr(0, path.find_first_of(".["));
}

}  // namespace

std::string reader_reason(const json::ReadError& error, std::initializer_list<std::string_view> secret_keys) {
  auto at_secret = error.path.empty() || std::find(secret_keys.begin(), secret_keys.end(),
                                                   first_segment(error.path)) != secret_keys.end();
  if (!at_secret) return error.text();

  // Only these messages quote the value they found: "invalid type: {found}, expected {what}".
  constexpr std::array<std::string_view, 2> quoting = {"invalid type: ", "invalid value: "};
  json::ReadError hidden = error;
  for (auto prefix : quoting) {
    if (!error.message.starts_with(prefix)) continue;
    auto expected = error.message.rfind(", expected ");
    if (expected == std::string::npos || expected < prefix.size()) {
      hidden.message = std::string(prefix) + "a hidden value";
    } else {
      hidden.message = std::string(prefix) + "a hidden value" + error.message.substr(expected);
    }
  }
  return hidden.text();
}

}  // namespace kiv::home
