/*
 * Reads environment variables as text or as a bounded number, and holds the integer parsers behind
 * that. env_positive_u32 takes its text from env_string and hands it to parse_u64_text, so
 * trimming happens before parsing and the parsers themselves refuse white space. Both parsers
 * check the range before each step of the arithmetic, so the running value never overflows.
 */
#include "kiv-core/env.hpp"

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
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return refuse(kInvalidDigit);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return refuse(kInvalidDigit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit <= max without computing it. With max 4294967295 and value
    // 429496729, digit 5 passes, but digit 6 lowers the limit to 429496728 and is refused. The
    // first test keeps max - digit from wrapping when max is below 9.
    if (digit > max || value > (max - digit) / 10) return refuse(kTooLarge);
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::int64_t, std::string> parse_i64_text(std::string_view text) {
  if (text.empty()) return refuse(kEmpty);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return refuse(kInvalidDigit);
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return refuse(kInvalidDigit);
    const std::int64_t digit = c - '0';
    // Negative numbers are built downward so that the minimum is reachable.
    if (negative) {
      // Division truncates toward zero, which keeps the limit exact: at value -922337203685477580,
      // digit 8 reaches the minimum and digit 9 is refused.
      if (value < (kMin + digit) / 10) return refuse(kTooSmall);
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return refuse(kTooLarge);
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace kiv::core
