/*
 * Checks that the timestamp text PostgreSQL sends is parsed to the right UTC instant, and that
 * other spellings are refused with an error quoting the text.
 */
#include <gtest/gtest.h>

#include "kiv-store/columns.hpp"

using namespace kiv;

TEST(TimestamptzText, ReadsEveryOffsetForm) {
  struct Case {
    const char* text;
    const char* utc;
  };
  // The offset is subtracted to reach UTC: 12:00 at +02 is 10:00Z, and 12:00 at -03:30 is 15:30Z.
  // A fraction .25 prints as .250.
  const Case cases[] = {
      {"2026-05-01 12:00:00+00", "2026-05-01T12:00:00Z"},
      {"2026-05-01 12:00:00.25+00", "2026-05-01T12:00:00.250Z"},
      {"2026-05-01 12:00:00.123456+02", "2026-05-01T10:00:00.123456Z"},
      {"2026-05-01 12:00:00-03:30", "2026-05-01T15:30:00Z"},
      {"1901-12-13 20:45:52+00:00:00", "1901-12-13T20:45:52Z"},
  };
  for (const auto& c : cases) {
    auto t = store::parse_timestamptz(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(core::rfc3339_z(*t), c.utc) << c.text;
  }
}

TEST(TimestamptzText, RefusesOtherForms) {
  for (const char* text : {"infinity", "2026-05-01T12:00:00Z", "2026-05-01 12:00:00", "2026-05-01 12:00:00+0",
                           "Sat May 01 12:00:00 2026 UTC"}) {
    auto t = store::parse_timestamptz(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error(), std::string("unexpected timestamp text \"") + text + "\"");
  }
}
