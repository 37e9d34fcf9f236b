#pragma once
// The operating system's secure random source.

#include <cstdint>
#include <span>

#include "kiv-core/error.hpp"

namespace kiv::identity {

// Fills `out` from getrandom(2), falling back to /dev/urandom when that call fails.
// When both fail: Internal "csprng unavailable: {}" with the system's error.
core::Status fill_random(std::span<std::uint8_t> out);

// Starts libsodium once per process; a library that cannot start ends the process.
void ensure_sodium();

}  // namespace kiv::identity
