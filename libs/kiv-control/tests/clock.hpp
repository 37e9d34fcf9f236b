#pragma once
// Set clock values for the tests of the UI state.

#include <stdexcept>
#include <string_view>

#include "kiv-core/time.hpp"

namespace kiv::control::test {

inline core::UtcTime at(std::string_view text) {
  auto t = core::parse_rfc3339(text);
  if (!t) throw std::invalid_argument("bad time in a test");
  return *t;
}

}  // namespace kiv::control::test
