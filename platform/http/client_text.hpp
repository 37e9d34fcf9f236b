#pragma once
// Reply bodies as text.

#include <string>
#include <string_view>

namespace kiv::http {

// `bytes` read as UTF-8, each invalid sequence (its longest valid beginning, or one byte) replaced by
// U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kiv::http
