/*
 * Checks how the text of time and UUID columns becomes the text of JSON members. There are two
 * ways: parse the column into a value and write that, or check the text and append it straight to
 * the output. Both must give the same bytes, since a reply may be built either way. The fault
 * checks come first, because the direct path is only meant for text that passed them.
 */
#include <gtest/gtest.h>

#include "kiv-core/json_types.hpp"
#include "kiv-sync/column_text.hpp"

using namespace kiv;

TEST(TimestamptzText, ReadsEveryOffsetForm) {
  struct Case {
    const char* text;
    const char* utc;
  };
  // The offset is subtracted to reach UTC: 12:00 at +02 is 10:00Z, and 12:00 at -03:30 is 15:30Z.
  // An offset may also carry seconds.
  const Case cases[] = {
      {"2026-05-01 12:00:00+00", "2026-05-01T12:00:00Z"},
      {"2026-05-01 12:00:00.25+00", "2026-05-01T12:00:00.250Z"},
      {"2026-05-01 12:00:00.123456+02", "2026-05-01T10:00:00.123456Z"},
      {"2026-05-01 12:00:00-03:30", "2026-05-01T15:30:00Z"},
      {"1901-12-13 20:45:52+00:00:00", "1901-12-13T20:45:52Z"},
  };
  for (const auto& c : cases) {
    auto t = sync::parse_timestamptz(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(core::rfc3339_z(*t), c.utc) << c.text;
  }
}

TEST(TimestamptzText, RefusesOtherForms) {
  // A `T` separator, a missing offset and a one-digit offset are each refused, and the error
  // quotes the text.
  for (const char* text : {"infinity", "2026-05-01T12:00:00Z", "2026-05-01 12:00:00", "2026-05-01 12:00:00+0",
                           "Sat May 01 12:00:00 2026 UTC"}) {
    auto t = sync::parse_timestamptz(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error(), std::string("unexpected timestamp text \"") + text + "\"");
  }
}

// Written straight from the text or read and written again, a column comes out the same.
TEST(ColumnText, TimesAreWrittenAsTheirReadValues) {
  // Fractions run from one digit to seven, since the written form depends on their length.
  for (const char* text :
       {"2026-05-01 12:00:00+00", "2026-05-01 12:00:00.5+00", "2026-05-01 12:00:00.25+00",
        "2026-05-01 12:00:00.123+00", "2026-05-01 12:00:00.1234+00", "2026-05-01 12:00:00.123456+00",
        "2026-05-01 12:00:00.000001+00", "2026-05-01 12:00:00.12+00", "2026-05-01 12:00:00.1234567+00",
        "0099-01-31 23:59:59.9+00", "2026-05-01 12:00:00.25+02", "2026-05-01 12:00:00-03:30",
        "1901-12-13 20:45:52+00:00:00"}) {
    ASSERT_FALSE(sync::time_text_fault(text)) << text;
    auto t = sync::parse_timestamptz(text);
    ASSERT_TRUE(t) << text;
    std::string read, straight;
    json::Codec<core::UtcTime>::write(read, *t);
    sync::append_time_text(straight, text);
    EXPECT_EQ(straight, read) << text;
  }
  // A dot without digits, month 13 and hour 24 fail although their layout is nearly right.
  for (const char* text : {"infinity", "2026-05-01 12:00:00", "2026-05-01 12:00:00.+00",
                           "2026-13-01 12:00:00+00", "2026-05-01 24:00:00+00"})
    EXPECT_TRUE(sync::time_text_fault(text)) << text;
}

TEST(ColumnText, UuidsAreWrittenAsTheirReadValues) {
  for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e"}) {
    // Stops the test before the unchecked dereference of the parsed value below.
    ASSERT_FALSE(sync::uuid_text_fault(text)) << text;
    std::string read, straight;
    json::Codec<core::Uuid>::write(read, *core::parse_uuid_text(text));
    sync::append_uuid_text(straight, text);
    EXPECT_EQ(straight, read) << text;
  }
  // Empty, one digit short, a letter beyond f, and a plus in place of a hyphen.
  for (const char* text : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950g",
                           "0f8fad5b+d9cb-469f-a165-70867728950e"})
    EXPECT_TRUE(sync::uuid_text_fault(text)) << text;
}
