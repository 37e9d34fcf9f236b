#pragma once
// Stored texts back into the shared enums, when rows become API records. Both compare the whole text
// byte for byte: no trimming, no other letter case.

#include <expected>
#include <string_view>

#include "kiv-core/enums.hpp"
#include "kiv-core/error.hpp"
#include "kiv-sync/event.hpp"

namespace kiv::store {

// "windows", "linux", "android", "server", "unknown"; else InvalidInput "unknown platform: {text}".
std::expected<core::DevicePlatform, core::ErrorKind> parse_platform(std::string_view text);

// The six operation texts; else InvalidInput "unknown op: {text}".
std::expected<sync::EventOp, core::ErrorKind> parse_event_op(std::string_view text);

}  // namespace kiv::store
