/*
 * Checks reading UUIDs from text, the wording of each refusal and the making of new ids. The
 * accepted spellings are compared through their canonical text, so letter case, hyphens, braces
 * and the URN prefix must leave no trace in the value. Refusals are tested on the plain text
 * parser first, then on parse_uuid, which puts the rejected input in front of the same reason.
 */
#include <gtest/gtest.h>

#include <set>

#include "kiv-core/uuid.hpp"

namespace kiv::core {
namespace {

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidTest, EveryAcceptedFormGivesTheSameValue) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* form : forms) {
    auto parsed = parse_uuid_text(form);
    ASSERT_TRUE(parsed) << form << ": " << parsed.error();
    EXPECT_EQ(parsed->to_string(), kCanonical) << form;
  }
  auto nil = parse_uuid_text("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil);
  // A default-constructed Uuid equals the nil UUID, so it can't be told apart from one that was
  // read as nil.
  EXPECT_EQ(*nil, Uuid{}) << "the nil UUID is all zero bytes";
  EXPECT_NE(*parse_uuid_text(kCanonical), Uuid{});
}

TEST(UuidTest, FaultsAreExplained) {
  // Character positions count from 1 in the text as given, brace or prefix included: the X stands
  // at 37 because of the brace, the blank at 45 because of the nine characters of "urn:uuid:".
  // Group numbers count from 0. A brace without its partner is a bad character, and empty braces
  // hold one empty group.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid length: found 0"},
      {"12", "invalid length: found 2"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 36"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cX}", "invalid character: found `X` at 37"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c ", "invalid character: found ` ` at 45"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cé", "invalid character: found `é` at 36"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 1"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e5504410b1426f9247bb680e5fe0-8", "invalid group count: expected 5, found 2"},
      {"{}", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 4, found 3"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}", "invalid group length in group 4: expected 12, found 13"},
  };
  for (const auto& [text, reason] : cases) {
    auto parsed = parse_uuid_text(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), reason) << text;
  }
}

TEST(UuidTest, ParseUuidWrapsTheReason) {
  // The chain names the input first and then the parser's reason, so a log line shows what was
  // rejected.
  auto parsed = parse_uuid("12");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().chain(),
            (std::vector<std::string>{"invalid UUID: 12", "invalid length: found 2"}));
  EXPECT_EQ(parse_uuid(kCanonical)->to_string(), kCanonical);
}

TEST(UuidTest, NewIdsAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string text = new_id().to_string();
    ASSERT_EQ(text.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version digit.
    EXPECT_EQ(text[14], '4') << text;
    // Index 19 opens the fourth group. Its top two bits are fixed to 10, which leaves 8, 9, a or b
    // as the digit.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  // Version 4 has 122 random bits, so a repeat among 200 ids points to a broken generator and not
  // to chance.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace kiv::core
