#include "kiv-core/env.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "kiv-core/text.hpp"

namespace kiv::core {

namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

std::unexpected<std::string> refuse(std::string_view reason) {
  return std::unexpected(std::string(reason));
}

// The whole text as decimal digits, none above `limit`. std::from_chars stops at the first character
// that is no digit, so an overflow among the digits before it is found first, as `too_big`.
std::expected<std::uint64_t, std::string> read_digits(std::string_view text, std::uint64_t limit,
                                                      std::string_view too_big) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range || (ec == std::errc{} && value > limit)) return refuse(too_big);
  if (ec != std::errc{} || end != text.data() + text.size()) return refuse(kInvalidDigit);
  return value;
}

}  // namespace

std::optional<std::string> env_string(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  if (!is_utf8(value)) return std::nullopt;
  value = trim_white_space(value);
  if (value.empty()) return std::nullopt;
  // The view points into the environment's own storage, so the result is copied out before a later
  // change of the variable can disturb it.
  return std::string(value);
}

std::optional<std::string> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !is_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

// " 80 " gives 80, and a blank variable counts as unset. "-1" fails with the invalid digit reason,
// because only "+" is skipped as a sign.
Result<std::uint32_t> env_positive_u32(const char* name, std::uint32_t default_value) {
  auto text = env_string(name);
  if (!text) return default_value;
  auto parsed = parse_u64_text(*text, std::numeric_limits<std::uint32_t>::max());
  if (!parsed)
    return fail(Error(std::move(parsed.error())).context(fmt::format("{} must be a positive integer", name)));
  return static_cast<std::uint32_t>(*parsed);
}

std::expected<std::uint64_t, std::string> parse_u64_text(std::string_view text, std::uint64_t max) {
  if (text.empty()) return refuse(kEmpty);
  if (text.front() == '+') text.remove_prefix(1);
  return read_digits(text, max, kTooLarge);
}

std::expected<std::int64_t, std::string> parse_i64_text(std::string_view text) {
  if (text.empty()) return refuse(kEmpty);
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  auto magnitude = read_digits(text, negative ? kMax + 1 : kMax, negative ? kTooSmall : kTooLarge);
  if (!magnitude) return std::unexpected(std::move(magnitude.error()));
  // The minimum's magnitude wraps to the minimum itself.
  return static_cast<std::int64_t>(negative ? 0 - *magnitude : *magnitude);
}

}  // namespace kiv::core
