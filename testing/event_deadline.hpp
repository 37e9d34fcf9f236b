#pragma once
// How long a test waits for an event that should come at once.

#include <chrono>

namespace kiv::testing {

// The bound of the wait: only a failing test ever reaches it, and a sanitizer build on a busy machine
// stays well inside it.
inline constexpr std::chrono::seconds kEventDeadline{60};

}  // namespace kiv::testing
