#pragma once
// The number rules of control phrases: decimal digits only (no number words), numbers that do not fit
// 64 bits skipped, durations summed with saturation.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kiv::control {

// The word without the characters before its first and after its last ASCII letter or digit; empty
// when it has none.
std::string_view trim_non_alnum(std::string_view word);

// The digits as a number, when the word is nothing but decimal digits and fits 64 bits.
std::optional<std::uint64_t> decimal_number(std::string_view word);

// The first word that is a decimal number once trimmed (trim_non_alnum): "50%" gives 50.
std::optional<std::uint64_t> first_number(const std::vector<std::string_view>& words);

// Seconds per unit: "s"/"sec"/"secs"/"second"/"seconds", "m"/"min"/.../"minutes", "h"/"hr"/.../"hours".
std::optional<std::uint64_t> duration_unit_seconds(std::string_view word);

// The sum of every duration among the words ("90s", "10 minutes", "an hour"), capped at 24 hours;
// none when it is zero.
std::optional<std::uint64_t> parse_pause_duration(const std::vector<std::string_view>& words);

// The words of a text that holds single spaces between them only.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace kiv::control
