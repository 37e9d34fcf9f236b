/*
 * Checks the writing and reading of UTC times against fixed texts, and the calendar arithmetic
 * against the date library. Canonical texts are tested in both directions, while looser spellings
 * are read and compared with their canonical form. Refusals are compared word for word through
 * reason_of, so a reworded reason in the parser fails here. The last tests cover milliseconds
 * before 1970 and the system clock.
 */
#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kiv-core/time.hpp"
#include "reason.hpp"

namespace kiv::core {
namespace {

// First second written with a plain four-digit year; one second earlier the year already takes a
// sign, as -0001.
constexpr std::int64_t kYear0 = -62'167'219'200;  // 0000-01-01T00:00:00Z

TEST(UtcTimeTest, WritesTheFewestFractionDigitsAndReadsBack) {
  // Fractions grow in groups of three digits: 120'000'000 ns is .120, 120'500'000 is .120500, and
  // a single nanosecond takes all nine. Nanos count upward even before 1970, so {-1, 999'000'000}
  // lies one millisecond before the epoch.
  const std::pair<UtcTime, const char*> cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1'772'352'309, 0}, "2026-03-01T08:05:09Z"},
      {{1'772'352'309, 120'000'000}, "2026-03-01T08:05:09.120Z"},
      {{1'772'352'309, 120'500'000}, "2026-03-01T08:05:09.120500Z"},
      {{1'772'352'309, 120'500'300}, "2026-03-01T08:05:09.120500300Z"},
      {{1'772'352'309, 1}, "2026-03-01T08:05:09.000000001Z"},
      {{-1, 999'000'000}, "1969-12-31T23:59:59.999Z"},
      {{kYear0, 0}, "0000-01-01T00:00:00Z"},
      {{253'402'300'799, 0}, "9999-12-31T23:59:59Z"},
      {{kYear0 - 1, 0}, "-0001-12-31T23:59:59Z"},
      {{253'402'300'800, 0}, "+10000-01-01T00:00:00Z"},
      {{951'782'400, 0}, "2000-02-29T00:00:00Z"},
      {{1'483'228'799, 1'500'000'000}, "2016-12-31T23:59:60.500Z"},  // inside a leap second
  };
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(rfc3339_z(time), text);
    EXPECT_EQ(parse_rfc3339(text), time) << text;
  }
  EXPECT_EQ(rfc3339_offset({1'772'352'309, 120'000'000}), "2026-03-01T08:05:09.120+00:00");
  std::string out = "at ";
  // The text already in `out` must stay in front of the time.
  append_rfc3339_z(out, {0, 0});
  EXPECT_EQ(out, "at 1970-01-01T00:00:00Z");

  // The forms people read: the full time and the clock time of a message.
  EXPECT_EQ(full_utc_text({1'772'352'000, 0}), "2026-03-01 08:00:00 UTC");
  EXPECT_EQ(full_utc_text({1'772'352'000, 250'000'000}), "2026-03-01 08:00:00.250 UTC");
  EXPECT_EQ(full_utc_text({1'772'352'000, 250'000'001}), "2026-03-01 08:00:00.250000001 UTC");
  EXPECT_EQ(utc_pattern_text({1'772'352'309, 999'000'000}, "%H:%M"), "08:05");
  // Second -1 belongs to day -1 as its second 86'399, which gives 23:59 and not a negative clock
  // time.
  EXPECT_EQ(utc_pattern_text({-1, 0}, "%H:%M"), "23:59");
  // Patterns drop the fraction and copy what they do not know.
  EXPECT_EQ(utc_pattern_text({1'741'079'107, 999'000'000}, "%Y-%m-%d %H:%M:%S"), "2025-03-04 09:05:07");
  EXPECT_EQ(utc_pattern_text({1'741'079'107, 0}, "%m-%d %H:%M"), "03-04 09:05");
  // "%%" gives one percent sign, the unknown "%q" keeps both its characters, and a lone "%" at the
  // end is copied.
  EXPECT_EQ(utc_pattern_text({-1, 0}, "%Y %H:%M:%S 100%% %q%"), "1969 23:59:59 100% %q%");
}

// The calendar arithmetic agrees with the date library over ten thousand years either side of 0.
TEST(UtcTimeTest, CalendarMatchesTheDateLibrary) {
  // These days run from about year -9800 to just past 10000, so negative, four-digit and signed
  // five-digit years all occur. The step of 997 days changes the month and day between samples.
  for (int d = -4'300'000; d < 2'940'000; d += 997) {
    const date::year_month_day ymd{date::sys_days{date::days{d}}};
    const int y = static_cast<int>(ymd.year());
    // The width of 5 includes the sign: -44 becomes -0044 and 10000 becomes +10000.
    const std::string text = (y >= 0 && y <= 9999 ? fmt::format("{:04}", y) : fmt::format("{:+05}", y)) +
                             fmt::format("-{:02}-{:02}T00:00:00Z", static_cast<unsigned>(ymd.month()),
                                         static_cast<unsigned>(ymd.day()));
    // Widened before multiplying, because 4'300'000 times 86'400 does not fit 32 bits.
    const UtcTime t{static_cast<std::int64_t>(d) * 86'400, 0};
    // Stops at the first mismatch, as an arithmetic fault would otherwise repeat for thousands of
    // dates.
    ASSERT_EQ(rfc3339_z(t), text);
    ASSERT_EQ(parse_rfc3339(text), t) << text;
  }
}

TEST(UtcTimeTest, ReadsAnyOffsetAndSeparatorAsUtc) {
  // UTC is the local time minus the offset: 10:05:09+02:00 and 02:35:09-0530 are both 08:05:09Z.
  // The subtraction may cross a day, as with 00:30 at +01:00, or even the start of year 0. A tenth
  // fraction digit is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-01T10:05:09+02:00", "2026-03-01T08:05:09Z"},
      {"2026-03-01t08:05:09z", "2026-03-01T08:05:09Z"},
      {"2026-03-01 08:05:09Z", "2026-03-01T08:05:09Z"},
      {"2026-03-01T08:05:09UTC", "2026-03-01T08:05:09Z"},
      {"2026-03-01T08:05:09 utc  ", "2026-03-01T08:05:09Z"},
      {"2026-03-01T02:35:09-0530", "2026-03-01T08:05:09Z"},
      {"2026-03-01T02:35:09\u22120530", "2026-03-01T08:05:09Z"},
      {"2026-03-01T10:05:09+02 : 00", "2026-03-01T08:05:09Z"},
      {" 2026 - 3 - 1T 8 : 5 : 9 Z ", "2026-03-01T08:05:09Z"},
      {"2026-03-01T00:30:00.5+01:00", "2026-02-28T23:30:00.500Z"},
      {"2026-03-01T08:05:09.1234567891-00:00", "2026-03-01T08:05:09.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00+00:01", "-0001-12-31T23:59:00Z"},
      {"-0044-03-15T12:00:00Z", "-0044-03-15T12:00:00Z"},
      {"+12026-01-01T00:00:00Z", "+12026-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60+00:00", "2016-12-31T23:59:60Z"},
  };
  for (const auto& [text, utc] : cases) {
    auto parsed = parse_rfc3339(text);
    // The streamed parsed.error() is evaluated only when the assertion fails, so it is never asked
    // of a good result.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(rfc3339_z(*parsed), utc) << text;
  }
}

TEST(UtcTimeTest, RefusalsNameTheFault) {
  const char* range = "input is out of range";
  const char* invalid = "input contains invalid characters";
  const char* short_ = "premature end of input";
  const char* trailing = "trailing input";
  // The reason depends on the step that notices the fault. Offset "+24:00" has valid digits and
  // fails the final range check, but "+02:60" fails at once on the digit 6. In "20260-03" four
  // digits make the year, and the fifth stands where a hyphen must be.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-13-01T00:00:00Z", range},
      {"2026-00-01T00:00:00Z", range},
      {"2026-02-29T00:00:00Z", range},
      {"2026-04-31T00:00:00Z", range},
      {"2026-03-01T24:00:00Z", range},
      {"2026-03-01T10:60:00Z", range},
      {"2026-03-01T10:00:61Z", range},
      {"2026-03-01T10:00:00+24:00", range},
      {"+262144-01-01T00:00:00Z", range},
      {"2026-03-01T10:00:00+02:60", invalid},
      {"2026-03-01X10:00:00Z", invalid},
      {"2026/03/01T10:00:00Z", invalid},
      {"20260-03-01T10:00:00Z", invalid},
      {"2026-03-01T10:00:00.Z", invalid},
      {"2026-03-01T10:00:00 GMT", invalid},
      {"", short_},
      {"2026-03-01", short_},
      {"2026-03-01T10:00:00", short_},
      {"2026-03-01T10:00:00.", short_},
      {"2026-03-01T10:00:00+02", short_},
      {"2026-03-01T10:00:00Z x", trailing},
      {"2026-03-01T10:00:00+02:00:00", trailing},
      {"2026-02-30T10:00:00Zjunk", trailing},  // the text is scanned whole before the date is checked
  };
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ(reason_of(parse_rfc3339(text)), reason) << text;
  }
}

TEST(UtcTimeTest, MillisecondsRoundTowardNegativeInfinity) {
  // Dropping what is below a millisecond rounds down, because nanos count upward from a floored
  // second: -1000 + 999 is -1.
  EXPECT_EQ((UtcTime{-1, 999'999'999}).unix_ms(), -1);
  EXPECT_EQ((UtcTime{-2, 1}).unix_ms(), -2000);
  EXPECT_EQ((UtcTime{-124, 544'000'000}).unix_ms(), -123'456);
}

TEST(UtcTimeTest, NowFollowsTheSystemClock) {
  // Two readings enclose now_ms(), which holds as long as the clock is not set back during the
  // test.
  const std::int64_t before = now_utc().unix_ms();
  const std::int64_t ms = now_ms();
  const std::int64_t after = now_utc().unix_ms();
  EXPECT_LE(before, ms);
  EXPECT_LE(ms, after);
  EXPECT_GT(ms, 1'700'000'000'000);  // later than 2023
}

}  // namespace
}  // namespace kiv::core
