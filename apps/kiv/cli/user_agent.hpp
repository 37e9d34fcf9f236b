#pragma once
// The user agent of every request the command line makes to the centre: "kiv-cli/" and the version.

#include <algorithm>
#include <array>
#include <string_view>

#include "kiv-core/version.hpp"

namespace kiv::cli {

inline constexpr auto kUserAgentChars = [] {
  constexpr std::string_view program = "kiv-cli/";
  std::array<char, program.size() + core::kVersion.size()> out{};
  std::ranges::copy(core::kVersion, std::ranges::copy(program, out.begin()).out);
  return out;
}();
inline constexpr std::string_view kUserAgent{kUserAgentChars.data(), kUserAgentChars.size()};

}  // namespace kiv::cli
