#pragma once
// The user agent of every request the command line makes to the centre: "kiv-cli/" and the version.

#include <algorithm>
#include <array>
#include <string_view>

#include "kiv-core/version.hpp"

namespace kiv::cli {

namespace detail {
inline constexpr std::string_view kProgram = "kiv-cli/";
inline constexpr auto kUserAgentChars = [] {
  std::array<char, kProgram.size() + core::kVersion.size()> out{};
  auto end = std::copy(kProgram.begin(), kProgram.end(), out.begin());
  std::copy(core::kVersion.begin(), core::kVersion.end(), end);
  return out;
}();
}  // namespace detail

inline constexpr std::string_view kUserAgent{detail::kUserAgentChars.data(), detail::kUserAgentChars.size()};

}  // namespace kiv::cli
