/*
 * Checks that time and uuid columns can go from database text to JSON without being parsed first.
 * Each accepted text must pass its fault check, then is written by both routes, through the parsed
 * value's codec and straight from the text, and the two outputs must match. Texts the fault check
 * has to report follow in a second loop.
 */
#include <gtest/gtest.h>

#include "kiv-core/json_types.hpp"
#include "kiv-store/column_text.hpp"
#include "kiv-store/columns.hpp"

using namespace kiv;

// Written straight from the text or read and written again, a column comes out the same.
TEST(ColumnText, TimesAreWrittenAsTheirReadValues) {
  // Fractions run from none to seven digits, and some offsets are not UTC: 12:00:00.25+02 is the
  // instant 10:00:00.25 UTC, and both routes must write it alike.
  for (const char* text :
       {"2026-05-01 12:00:00+00", "2026-05-01 12:00:00.5+00", "2026-05-01 12:00:00.25+00",
        "2026-05-01 12:00:00.123+00", "2026-05-01 12:00:00.1234+00", "2026-05-01 12:00:00.123456+00",
        "2026-05-01 12:00:00.000001+00", "2026-05-01 12:00:00.12+00", "2026-05-01 12:00:00.1234567+00",
        "0099-01-31 23:59:59.9+00", "2026-05-01 12:00:00.25+02", "2026-05-01 12:00:00-03:30",
        "1901-12-13 20:45:52+00:00:00"}) {
    ASSERT_FALSE(store::time_text_fault(text)) << text;
    auto t = store::parse_timestamptz(text);
    ASSERT_TRUE(t) << text;
    std::string read, straight;
    json::Codec<core::UtcTime>::write(read, *t);
    store::append_time_text(straight, text);
    EXPECT_EQ(straight, read) << text;
  }
  for (const char* text : {"infinity", "2026-05-01 12:00:00", "2026-05-01 12:00:00.+00",
                           "2026-13-01 12:00:00+00", "2026-05-01 24:00:00+00"})
    EXPECT_TRUE(store::time_text_fault(text)) << text;
}

TEST(ColumnText, UuidsAreWrittenAsTheirReadValues) {
  for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e"}) {
    ASSERT_FALSE(store::uuid_text_fault(text)) << text;
    std::string read, straight;
    json::Codec<core::Uuid>::write(read, *core::parse_uuid_text(text));
    store::append_uuid_text(straight, text);
    EXPECT_EQ(straight, read) << text;
  }
  // Empty, one digit short, a digit outside hexadecimal, and a plus sign where a hyphen belongs.
  for (const char* text : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950g",
                           "0f8fad5b+d9cb-469f-a165-70867728950e"})
    EXPECT_TRUE(store::uuid_text_fault(text)) << text;
}
