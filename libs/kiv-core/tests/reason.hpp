#pragma once

#include <expected>
#include <string>

namespace kiv::core {

// The failure text of a result, or "" when it succeeded.
template <class T>
std::string reason_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

}  // namespace kiv::core
