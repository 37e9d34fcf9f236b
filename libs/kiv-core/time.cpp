/*
 * Turns UTC times, held as seconds since 1970 plus nanoseconds, into text and back. Writing splits
 * the seconds into a day number and a second of the day, gets the date from civil_from_days and
 * fills a pattern; the RFC 3339 forms add a fraction and a suffix. Reading runs a Scanner over the
 * text into Fields, then joins them through days_from_civil and subtracts the offset. A leap
 * second is held as second 59 with a billion or more nanos, and both directions depend on that
 * form.
 */
#include "kiv-core/time.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>

#include "kiv-core/text.hpp"

namespace kiv::core {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// The reader accepts years from -262143 to 262143, which keeps the seconds far inside 64 bits;
// writing does not check this limit.
constexpr std::int64_t kMaxYear = 262'143;

// C++ division cuts toward zero, so -1 / 86'400 is 0, while floor_div gives -1 and puts the second
// before 1970 into the day before. An exact quotient is left alone: -86'400 stays at -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms, kept
// in 64 bits so that years far beyond the range of date::year stay exact).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year. The comparison subtracts 1 or 0.
  y -= m <= 2;
  // An era is 400 years, which always have 146097 days. Flooring keeps `yoe` within 0..399 for
  // negative years too.
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The division yields the days before the month, with March as month 0: 0 for March, 155 / 5 =
  // 31 for April, 308 / 5 = 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between 0000-03-01 and 1970-01-01. That date itself has era 4, `yoe` 369 and
  // `doy` 306, so `doe` is 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 gives year 399, where 400 would come out without it.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Reverses the month formula of days_from_civil: day 30 gives 152 / 153 = 0, still March, and
  // day 31 gives 157 / 153 = 1, April.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted to the year before, so they get one year back.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap_year(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// `m` must be 1..12, as it indexes the table unchecked; scan has tested the month field before it
// calls this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

[[noreturn]] void clock_before_epoch() {
  std::fputs("system time before Unix epoch\n", stderr);
  std::abort();
}

// `v` must be below 100, or the first character is no longer a digit.
void append_two(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// The pattern of utc_pattern_text, appended to `out`.
void append_pattern(std::string& out, const UtcTime& t, std::string_view pattern) {
  const std::int64_t days = floor_div(t.seconds, kSecondsPerDay);
  // Stays within 0..86'399 because the day was floored: second -1 is day -1, second 86'399.
  const auto second_of_day = static_cast<unsigned>(t.seconds - days * kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  // Inside a leap second the clock reads one past the second it extends (23:59:60).
  const bool leap = t.nanos >= kNanosPerSecond;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    // Moves on to the letter; the loop's own step then passes it.
    switch (pattern[++i]) {
      case 'Y':
        if (date.year >= 0 && date.year <= 9999) {
          fmt::format_to(std::back_inserter(out), "{:04}", date.year);
        } else {
          // The width includes the sign, so -1 gives -0001. The reader needs the sign too, since
          // it takes at most four digits without one.
          fmt::format_to(std::back_inserter(out), "{:+05}", date.year);
        }
        break;
      case 'm':
        append_two(out, date.month);
        break;
      case 'd':
        append_two(out, date.day);
        break;
      case 'H':
        append_two(out, second_of_day / 3600);
        break;
      case 'M':
        append_two(out, second_of_day / 60 % 60);
        break;
      case 'S':
        append_two(out, second_of_day % 60 + (leap ? 1 : 0));
        break;
      case '%':
        out += '%';
        break;
      default:
        out += '%';
        out += pattern[i];
    }
  }
}

constexpr std::string_view kDateTimeT = "%Y-%m-%dT%H:%M:%S";

// `date_time` is the pattern of the date and the time to the second.
void append_rfc3339(std::string& out, const UtcTime& t, std::string_view date_time, std::string_view suffix) {
  append_pattern(out, t, date_time);
  // Removes the extra billion of a leap second: 1'500'000'000 leaves .500, while append_pattern
  // has already written second 60.
  const std::uint32_t nanos = t.nanos % static_cast<std::uint32_t>(kNanosPerSecond);
  if (nanos != 0) {
    // Picks the shortest width that loses nothing. The zero padding carries the value: 5'000'000
    // ns must read .005, as .5 would be half a second.
    if (nanos % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1'000);
    } else {
      fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
    }
  }
  out += suffix;
}

// Scanner of the RFC 3339 reader; each step fails with one of the reader's reasons.
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";

// Takes the text apart from the front and keeps only the unread rest. The reading methods return a
// reason on failure and nullopt on success, so a filled optional means a fault, after which the
// scan is given up. The text is only viewed and must outlive the scanner.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  std::string_view rest() const { return rest_; }
  bool at_end() const { return rest_.empty(); }
  // `n` must not exceed the unread rest, so callers look at the rest before they skip.
  void skip(std::size_t n) { rest_.remove_prefix(n); }

  // Drops leading characters with the Unicode White_Space property.
  void skip_space() {
    std::size_t i = 0;
    while (i < rest_.size()) {
      std::size_t next = i;
      if (!u_isUWhiteSpace(next_char(rest_, next))) break;
      i = next;
    }
    rest_.remove_prefix(i);
  }

  std::optional<std::string_view> literal(char c) {
    if (rest_.empty()) return kTooShort;
    if (rest_.front() != c) return kInvalid;
    rest_.remove_prefix(1);
    return std::nullopt;
  }

  // Between `min` and `max` decimal digits.
  std::optional<std::string_view> number(std::size_t min, std::size_t max, std::int64_t& out) {
    // With limits 1 and 2, "8:" gives 8 and stops at the colon, while "123" gives 12 and leaves
    // the 3 for the next step to refuse.
    if (rest_.size() < min) return kTooShort;
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < max && i < rest_.size(); ++i) {
      char c = rest_[i];
      if (c < '0' || c > '9') {
        if (i < min) return kInvalid;
        break;
      }
      // Tested before the multiplication, as signed overflow is undefined; a signed year may have
      // enough digits to get here.
      if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return kOutOfRange;
      n = n * 10 + (c - '0');
    }
    rest_.remove_prefix(i);
    out = n;
    return std::nullopt;
  }

  // A field of one or two digits, checked against its range.
  std::optional<std::string_view> field(std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    skip_space();
    if (auto fault = number(1, 2, out)) return fault;
    if (out < lo || out > hi) return kOutOfRange;
    return std::nullopt;
  }

  // A year: a sign and any number of digits, else up to four digits.
  std::optional<std::string_view> year(std::int64_t& out) {
    skip_space();
    if (!rest_.empty() && (rest_.front() == '-' || rest_.front() == '+')) {
      bool negative = rest_.front() == '-';
      rest_.remove_prefix(1);
      if (auto fault = number(1, std::numeric_limits<std::size_t>::max(), out)) return fault;
      // `out` holds digits alone and so is not negative yet, which means its negation always fits.
      if (negative) out = -out;
    } else if (auto fault = number(1, 4, out)) {
      return fault;
    }
    // Wider than kMaxYear, which scan applies only at the end: +3000000000 is refused here at
    // once, +262144 only after the rest of the text has been read.
    if (out < std::numeric_limits<std::int32_t>::min() || out > std::numeric_limits<std::int32_t>::max()) {
      return kOutOfRange;
    }
    return std::nullopt;
  }

  // The digits after a decimal point: the first nine count, further ones are dropped.
  std::optional<std::string_view> fraction(std::int64_t& nanos) {
    const std::size_t before = rest_.size();
    if (auto fault = number(1, 9, nanos)) return fault;
    // Scales by the number of digits read: ".5" is 5 from one digit, and eight multiplications
    // make it 500'000'000.
    for (std::size_t used = before - rest_.size(); used < 9; ++used) nanos *= 10;
    while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9') rest_.remove_prefix(1);
    return std::nullopt;
  }

  // "Z", "z", or a sign, two-digit hours, an optional ":" and two-digit minutes; in seconds east.
  std::optional<std::string_view> offset(std::int64_t& out) {
    if (!rest_.empty() && (rest_.front() == 'Z' || rest_.front() == 'z')) {
      rest_.remove_prefix(1);
      out = 0;
      return std::nullopt;
    }
    bool negative = false;
    if (rest_.empty()) return kTooShort;
    if (rest_.front() == '+') {
      rest_.remove_prefix(1);
    } else if (rest_.front() == '-') {
      negative = true;
      rest_.remove_prefix(1);
    } else if (rest_.starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
      // This sign takes three bytes in UTF-8, so they are compared and removed together.
      negative = true;
      rest_.remove_prefix(3);
    } else {
      return kInvalid;
    }
    if (rest_.size() < 2) return kTooShort;
    // Only digits are required of the hours; values from 24 to 99 pass here and fail the offset
    // check at the end of scan.
    if (!is_digit(rest_[0]) || !is_digit(rest_[1])) return kInvalid;
    const int hours = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    skip_space();
    // The colon may be missing, so "+0530", "+05:30" and "+05 : 30" read alike.
    if (!rest_.empty() && rest_.front() == ':') rest_.remove_prefix(1);
    skip_space();
    if (rest_.size() < 2) return kTooShort;
    // Limiting the first digit to 5 keeps the minutes below 60, so "+02:60" counts as an invalid
    // character and not as out of range.
    if (rest_[0] < '0' || rest_[0] > '5' || !is_digit(rest_[1])) return kInvalid;
    const int minutes = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    // "-05:30" gives -(18000 + 1800) = -19800.
    out = negative ? -seconds : seconds;
    return std::nullopt;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view rest_;
};

bool starts_with_utc(std::string_view s) {
  // substr returns what there is when fewer than three bytes are left, and that compares unequal.
  return ascii_upper(s.substr(0, 3)) == "UTC";
}

// The zeros matter for `nanos` and `offset`, which scan leaves untouched when the text has no
// fraction or ends in "UTC".
struct Fields {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
  std::int64_t offset = 0;  // seconds east of UTC
};

// Reads the whole text into `f`; the fields read are range-checked on the way, the date and the
// offset as a whole only afterwards.
std::optional<std::string_view> scan(std::string_view text, Fields& f) {
  Scanner s(text);
  if (auto fault = s.year(f.year)) return fault;
  s.skip_space();
  if (auto fault = s.literal('-')) return fault;
  if (auto fault = s.field(1, 12, f.month)) return fault;
  s.skip_space();
  if (auto fault = s.literal('-')) return fault;
  if (auto fault = s.field(1, 31, f.day)) return fault;

  if (s.at_end()) return kTooShort;
  // Exactly one separator is taken, without skipping white space first, because a blank may itself
  // be the separator. Further blanks go with the hour field.
  const char separator = s.rest().front();
  if (separator != 'T' && separator != 't' && separator != ' ') return kInvalid;
  s.skip(1);

  if (auto fault = s.field(0, 23, f.hour)) return fault;
  s.skip_space();
  if (auto fault = s.literal(':')) return fault;
  if (auto fault = s.field(0, 59, f.minute)) return fault;
  s.skip_space();
  if (auto fault = s.literal(':')) return fault;
  if (auto fault = s.field(0, 60, f.second)) return fault;
  if (!s.at_end() && s.rest().front() == '.') {
    s.skip(1);
    if (auto fault = s.fraction(f.nanos)) return fault;
  }
  s.skip_space();

  // Tried before the offset, which would refuse the letter U as invalid.
  if (starts_with_utc(s.rest())) {
    s.skip(3);
  } else if (auto fault = s.offset(f.offset)) {
    return fault;
  }
  s.skip_space();
  if (!s.at_end()) return kTooLong;

  if (f.year < -kMaxYear || f.year > kMaxYear) return kOutOfRange;
  // The day field alone lets 31 pass for every month; 30 February is found only here, where year
  // and month are known.
  if (f.day > days_in_month(f.year, static_cast<unsigned>(f.month))) return kOutOfRange;
  // +23:59 is 86'340 and passes, +24:00 is 86'400 and fails.
  if (f.offset <= -kSecondsPerDay || f.offset >= kSecondsPerDay) return kOutOfRange;
  return std::nullopt;
}

}  // namespace

std::int64_t UtcTime::unix_ms() const {
  // Nanos count upward from a floored second, so {-124, 544'000'000} is -124'000 + 544 = -123'456.
  // Inside a leap second they add 1000 to 1999, so the result equals that of the following second.
  return seconds * 1000 + nanos / 1'000'000;
}

std::int64_t now_ms() {
  return now_utc().unix_ms();
}

UtcTime now_utc() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The division below cuts toward zero, so a negative count could leave a negative remainder,
  // which the unsigned nanos cannot hold.
  if (nanos < 0) clock_before_epoch();
  return {nanos / kNanosPerSecond, static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

std::string rfc3339_z(const UtcTime& t) {
  std::string out;
  append_rfc3339(out, t, kDateTimeT, "Z");
  return out;
}

std::string rfc3339_offset(const UtcTime& t) {
  std::string out;
  append_rfc3339(out, t, kDateTimeT, "+00:00");
  return out;
}

std::string full_utc_text(const UtcTime& t) {
  std::string out;
  append_rfc3339(out, t, "%Y-%m-%d %H:%M:%S", " UTC");
  return out;
}

std::string utc_pattern_text(const UtcTime& t, std::string_view pattern) {
  std::string out;
  append_pattern(out, t, pattern);
  return out;
}

// Adds to the caller's string directly, so a longer text can be built without a temporary.
void append_rfc3339_z(std::string& out, const UtcTime& t) {
  append_rfc3339(out, t, kDateTimeT, "Z");
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  Fields f;
  if (auto fault = scan(text, f)) return std::unexpected(std::string(*fault));
  // A leap second is kept as an overlong 59th second.
  if (f.second == 60) {
    f.second = 59;
    // 23:59:60.5 becomes second 59 with 1'500'000'000 nanos, which is written as second 60 again.
    f.nanos += kNanosPerSecond;
  }
  const std::int64_t days =
      days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  // Subtracting the offset may leave the day: 00:30 at +01:00 is 1800 - 3600 = -1800 seconds,
  // which is 23:30 on the day before.
  return UtcTime{days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second - f.offset,
                 static_cast<std::uint32_t>(f.nanos)};
}

}  // namespace kiv::core
