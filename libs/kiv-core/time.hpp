#pragma once
// UTC time: an instant with nanosecond precision, its RFC 3339 text forms and reader.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kiv::core {

struct UtcTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0..999'999'999, or up to 1'999'999'999 inside a leap second

  std::int64_t unix_ms() const;  // whole milliseconds, rounded toward negative infinity

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// Current UTC wall-clock time in milliseconds since the Unix epoch.
// A clock before 1970 ends the process ("system time before Unix epoch").
std::int64_t now_ms();
UtcTime now_utc();

// RFC 3339 in UTC: seconds always, a fraction of 3, 6 or 9 digits only when not zero (the fewest that
// render it exactly). rfc3339_z ends in "Z" (JSON records); rfc3339_offset ends in "+00:00" (replica
// columns). Years outside 0..9999 are written with their sign and at least four digits.
std::string rfc3339_z(const UtcTime& t);
std::string rfc3339_offset(const UtcTime& t);
void append_rfc3339_z(std::string& out, const UtcTime& t);
// The same date and time with a blank between them and " UTC" after: "2026-03-01 08:00:00.250 UTC".
std::string full_utc_text(const UtcTime& t);
// The UTC time by a strftime-like pattern of %Y (four digits, a sign outside 0..9999), %m, %d, %H,
// %M, %S (whole seconds, never a fraction) and %%; every other character is copied.
// "%Y-%m-%d %H:%M:%S" gives "2025-03-04 09:05:07".
std::string utc_pattern_text(const UtcTime& t, std::string_view pattern);

// Reads RFC 3339 with any offset (or "Z", "z", "UTC"), separators "T", "t" or a blank, and converts to UTC.
// On failure returns one of the reasons: "input is out of range", "no possible date and time matching
// input", "input is not enough for unique date and time", "input contains invalid characters",
// "premature end of input", "trailing input", "bad or unsupported format string".
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace kiv::core
