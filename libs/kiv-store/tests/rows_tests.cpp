/*
 * Runs hand-filled rows through device_summary_from_row without a database, checking the parsed
 * platform on success and the whole error on failure.
 */
#include <gtest/gtest.h>

#include "kiv-store/rows.hpp"

using namespace kiv;

// A stored platform becomes a device summary only as one of its five texts, byte for byte.
TEST(DeviceSummaryFromRow, PlatformTextsExactlyAsStored) {
  const std::pair<const char*, core::DevicePlatform> good[] = {{"windows", core::DevicePlatform::Windows},
                                                               {"linux", core::DevicePlatform::Linux},
                                                               {"android", core::DevicePlatform::Android},
                                                               {"server", core::DevicePlatform::Server},
                                                               {"unknown", core::DevicePlatform::Unknown}};
  store::DeviceRow row;
  // Set once for both loops, so platform is the one field that changes between calls.
  row.status = "trusted";
  for (const auto& [text, value] : good) {
    row.platform = text;
    auto summary = store::device_summary_from_row(row);
    // A failed ASSERT ends the test here, because the next line dereferences summary and needs a
    // value.
    ASSERT_TRUE(summary) << text;
    EXPECT_EQ(summary->platform, value);
  }
  for (const char* text : {"Windows", "LINUX", " linux", "linux ", ""}) {
    row.platform = text;
    auto summary = store::device_summary_from_row(row);
    ASSERT_FALSE(summary) << text;
    // The message carries the text untrimmed, so " linux" must give two spaces after the colon.
    EXPECT_EQ(summary.error(), core::ErrorKind::invalid_input(std::string("unknown platform: ") + text));
  }
}
