#pragma once
// Small helpers shared by the identity tests.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::identity::testing {

template <std::size_t N>
std::array<std::uint8_t, N> from_hex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i)
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// The kind's display text of a failed result, "invalid input: ..." (or the plain chain).
template <class T>
std::string failure_of(const core::Result<T>& result) {
  if (result) return "no failure";
  const auto& kind = result.error().kind();
  if (!kind) return "untyped: " + result.error().joined();
  return kind->display();
}

}  // namespace kiv::identity::testing
