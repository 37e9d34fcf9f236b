#pragma once
// Results a test needs to succeed: a failure throws, with the whole error chain.

#include <stdexcept>
#include <string>
#include <utility>

#include "kiv-core/error.hpp"

namespace kiv::testing {

template <class T>
T must(core::Result<T> result) {
  if (!result) throw std::runtime_error("unexpected failure: " + result.error().joined());
  return std::move(*result);
}
inline void must(core::Status status) {
  if (!status) throw std::runtime_error("unexpected failure: " + status.error().joined());
}

}  // namespace kiv::testing
