#pragma once
// Text forms shared by the commands that show the local service's records.

#include <string>

#include "json/value.hpp"
#include "kiv-core/time.hpp"

namespace kiv::cli {

// "%Y-%m-%d %H:%M:%S" in UTC, whole seconds: "2025-03-04 09:05:07".
std::string seconds_text(const core::UtcTime& t);

// Compact JSON, object members in byte order of their keys.
std::string value_text(const json::Value& value);

// "    created {} UTC · updated {} UTC".
std::string created_updated_line(const core::UtcTime& created, const core::UtcTime& updated);

}  // namespace kiv::cli
