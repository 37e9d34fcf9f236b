/*
 * Finds numbers and durations in the words of a phrase. parse_pause_duration walks the words,
 * trims each, and tries a joined form such as "90s", then a number or "a"/"an" followed by a unit
 * word; the other functions are its building blocks and also serve the volume phrases. Results are
 * views or optionals, and overflow saturates instead of wrapping.
 */
#include "kiv-control/numbers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <ranges>

#include "kiv-control/ascii.hpp"

namespace kiv::control {

namespace {

constexpr std::uint64_t kMaxPauseSeconds = 24 * 60 * 60;

struct Unit {
  std::uint64_t seconds;
  std::array<std::string_view, 5> words;
};

// Compared exactly, so words must already be in lower case.
constexpr std::array<Unit, 3> kUnits{{
    {1, {"s", "sec", "secs", "second", "seconds"}},
    {60, {"m", "min", "mins", "minute", "minutes"}},
    {3600, {"h", "hr", "hrs", "hour", "hours"}},
}};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Tests against the room left before adding, because the sum itself would wrap.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The test for zero guards the division.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// "90s", "10min": digits, then a unit from the first ASCII letter on.
std::optional<std::uint64_t> number_with_unit(std::string_view word) {
  std::size_t letter = 0;
  while (letter < word.size() && !is_ascii_letter(word[letter])) ++letter;
  // Needs something on both sides: "s" and "90" are not joined forms. "90s" splits at 2 into 90
  // and "s", while "1h30m" fails because "h30m" is no unit.
  if (letter == 0 || letter == word.size()) return std::nullopt;
  auto number = decimal_number(word.substr(0, letter));
  auto unit = duration_unit_seconds(word.substr(letter));
  if (!number || !unit) return std::nullopt;
  return saturating_mul(*number, *unit);
}

}  // namespace

std::string_view trim_non_alnum(std::string_view word) {
  while (!word.empty() && !is_ascii_alnum(word.front())) word.remove_prefix(1);
  while (!word.empty() && !is_ascii_alnum(word.back())) word.remove_suffix(1);
  return word;
}

std::optional<std::uint64_t> decimal_number(std::string_view word) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be used up, so "12a" fails, as do an empty word, a sign, and a number too
  // large for 64 bits.
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> first_number(const std::vector<std::string_view>& words) {
  for (auto word : words) {
    if (auto number = decimal_number(trim_non_alnum(word))) return number;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> duration_unit_seconds(std::string_view word) {
  for (const auto& unit : kUnits) {
    if (std::ranges::find(unit.words, word) != unit.words.end()) return unit.seconds;
  }
  return std::nullopt;
}

// Sums all durations found: "1 hour 30 min" gives 3600 + 1800 = 5400.
std::optional<std::uint64_t> parse_pause_duration(const std::vector<std::string_view>& words) {
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i < words.size()) {
    auto word = trim_non_alnum(words[i]);
    auto next_unit = [&]() -> std::optional<std::uint64_t> {
      if (i + 1 >= words.size()) return std::nullopt;
      return duration_unit_seconds(trim_non_alnum(words[i + 1]));
    };
    if (auto seconds = number_with_unit(word)) {
      total = saturating_add(total, *seconds);
      i += 1;
    } else if (auto number = decimal_number(word); number && next_unit()) {
      total = saturating_add(total, saturating_mul(*number, *next_unit()));
      // Skips the unit as well, since it was used with the number.
      i += 2;
    } else if ((word == "a" || word == "an") && next_unit()) {
      total = saturating_add(total, *next_unit());
      i += 2;
    } else {
      // Words that start no duration, such as "for", are passed over.
      i += 1;
    }
  }
  if (total == 0) return std::nullopt;
  // "30 hours" is 108000 seconds and comes back as 86400.
  return std::min(total, kMaxPauseSeconds);
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (auto word : std::views::split(text, ' '))
    if (!word.empty()) words.emplace_back(word.begin(), word.end());
  return words;
}

}  // namespace kiv::control
