/*
 * Checks that the platform and operation parsers accept the exact lowercase texts and refuse near
 * misses, with an error that repeats the input.
 */
#include <gtest/gtest.h>

#include "kiv-store/parsers.hpp"

using namespace kiv;

TEST(PlatformText, ExactTextsOnly) {
  const std::pair<const char*, core::DevicePlatform> good[] = {{"windows", core::DevicePlatform::Windows},
                                                               {"linux", core::DevicePlatform::Linux},
                                                               {"android", core::DevicePlatform::Android},
                                                               {"server", core::DevicePlatform::Server},
                                                               {"unknown", core::DevicePlatform::Unknown}};
  for (const auto& [text, value] : good) {
    auto parsed = store::parse_platform(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value);
  }
  // Case and surrounding blanks count, so the parser must neither fold nor trim. The refused text
  // is repeated unchanged: " linux" keeps its leading blank, and an empty text leaves the message
  // ending after the colon and space.
  for (const char* text : {"Windows", "LINUX", " linux", "linux ", ""}) {
    auto parsed = store::parse_platform(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), core::ErrorKind::invalid_input(std::string("unknown platform: ") + text));
  }
}

TEST(OperationText, ExactTextsOnly) {
  const std::pair<const char*, sync::EventOp> good[] = {
      {"create", sync::EventOp::Create},   {"update", sync::EventOp::Update},
      {"append", sync::EventOp::Append},   {"delete", sync::EventOp::Delete},
      {"restore", sync::EventOp::Restore}, {"signal", sync::EventOp::Signal}};
  for (const auto& [text, value] : good) {
    auto parsed = store::parse_event_op(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value);
  }
  // "upsert" is well formed but not an operation, so it is refused like a misspelt one. Here the
  // displayed text is compared, which puts "invalid input: " before the message.
  for (const char* text : {"Create", "update ", "APPEND", "upsert", ""}) {
    auto parsed = store::parse_event_op(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().display(), std::string("invalid input: unknown op: ") + text);
  }
}
