#pragma once
// Readers of environment variables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::core {

// The variable's value trimmed of white space; none when unset, not valid UTF-8, or blank.
std::optional<std::string> env_string(const char* name);

// The variable's value exactly as set, empty included; none when unset or not valid UTF-8.
std::optional<std::string> env_value(const char* name);

// env_string parsed as decimal u32 ("+" allowed, digits only); none gives the default.
// Failure: "{name} must be a positive integer" with the number parser's reason as cause.
Result<std::uint32_t> env_positive_u32(const char* name, std::uint32_t default_value);

// Rust-style integer parsing of a whole text: optional "+" (and "-" when signed), then digits.
// Reasons: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
std::expected<std::uint64_t, std::string> parse_u64_text(std::string_view text, std::uint64_t max);
std::expected<std::int64_t, std::string> parse_i64_text(std::string_view text);

}  // namespace kiv::core
