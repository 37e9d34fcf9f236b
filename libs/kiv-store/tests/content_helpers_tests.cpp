// The pure helpers of the file and memory stores.
#include <gtest/gtest.h>

#include <cmath>

#include "json/api.hpp"
#include "kiv-memory/search.hpp"
#include "kiv-store/content_helpers.hpp"

using namespace kiv;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// nullopt stands for a payload without content and "" for content of zero bytes; the decoder has
// to keep the two apart.
sync::FilePayload with_content(std::optional<std::string> b64) {
  sync::FilePayload p;
  p.content_base64 = std::move(b64);
  return p;
}

}  // namespace

TEST(ContentHelpers, DigestIsLowerCaseHexOfSha256) {
  // The digests of the empty input and of "abc" are fixed by the algorithm, so they check the
  // function without relying on another implementation.
  EXPECT_EQ(store::sha256_digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(store::sha256_digest(bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ContentHelpers, FileContentDecodesOnlyCanonicalStandardBase64) {
  auto none = store::decode_file_content(with_content(std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Empty text decodes to a present but empty byte vector, where the absent member above gives no
  // vector at all.
  auto empty = store::decode_file_content(with_content(""));
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_TRUE((*empty)->empty());

  auto three = store::decode_file_content(with_content("Zm9v"));
  ASSERT_TRUE(three && three->has_value());
  EXPECT_EQ(**three, bytes("foo"));

  // Each refused with the decoder's description after the fixed beginning.
  for (const char* bad : {"Zm9v\n", "Zm\n9v", "Zm9v=", "Zm8", "Zm9=", "Zg=", "Zh==", "Zm-v", "Zm9v Zm9v"}) {
    // The list covers line breaks, spaces, the URL-safe alphabet, and missing or surplus padding.
    // Zm9= and Zh== have the right length, but the last character before the padding carries bits
    // that belong to no byte; accepting them would give one content several spellings.
    auto out = store::decode_file_content(with_content(bad));
    ASSERT_FALSE(out) << bad;
    ASSERT_TRUE(out.error().refusal());
    EXPECT_EQ(out.error().refusal()->kind, core::Kind::InvalidInput);
    EXPECT_TRUE(out.error().refusal()->message.starts_with("invalid base64 file content: "))
        << out.error().refusal()->message;
    // Longer than the fixed beginning, so the decoder's own description must follow it.
    EXPECT_GT(out.error().refusal()->message.size(),
              std::string_view("invalid base64 file content: ").size());
  }
}

TEST(ContentHelpers, CandidatesAreWrittenFirstThenSecondWithoutAbsentMembers) {
  // Only the values are set here. The clock members are still written as 0, while field, device
  // and event are left out.
  memory::MergeConflictEntry bare;
  bare.first.value = 1;
  // A null value is a real candidate and must be written, unlike an optional member that is
  // absent.
  bare.second.value = nullptr;
  auto device = core::new_id();
  auto event = core::new_id();
  memory::MergeConflictEntry named;
  named.path = "a.b";
  named.first = sync::ConflictCandidate{"x", "a.b", device, event, -5, 7};
  named.second = sync::ConflictCandidate{"y", "a.b", std::nullopt, std::nullopt, 9, 0};
  named.base = "base is not written";

  auto out = store::write_conflict_candidates({bare, named});
  ASSERT_TRUE(out.is_array());
  // Two entries give four elements: entry i fills places 2i and 2i+1, so the side of a candidate
  // can be told from its position.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (json::Value{{"value", 1}, {"hlc_wall_ms", 0}, {"hlc_counter", 0}}));
  EXPECT_EQ(out[1], (json::Value{{"value", nullptr}, {"hlc_wall_ms", 0}, {"hlc_counter", 0}}));
  EXPECT_EQ(out[2], (json::Value{{"value", "x"},
                                 {"field", "a.b"},
                                 {"author_device_id", device.to_string()},
                                 {"source_event_id", event.to_string()},
                                 {"hlc_wall_ms", -5},
                                 {"hlc_counter", 7}}));
  EXPECT_EQ(out[3], (json::Value{{"value", "y"}, {"field", "a.b"}, {"hlc_wall_ms", 9}, {"hlc_counter", 0}}));
}

TEST(ContentHelpers, EmbeddingTextJoinsKeySecondTextAndValue) {
  // Builds the expected vector from the plain text, in doubles like the store's result. Both sides
  // come from the same embedding, so they can be compared exactly.
  auto widened = [](std::string_view text) {
    auto f = memory::embed_text(256, text);
    return std::vector<double>(f.begin(), f.end());
  };
  struct Case {
    std::optional<std::string_view> second;
    json::Value value;
    std::string text;
  };
  // A string goes in without quotes, and other values as compact JSON with sorted keys, so b
  // before a is written a first. An absent second text adds nothing, but an empty one still brings
  // its separator, hence the two spaces.
  const std::vector<Case> cases = {
      {std::nullopt, "Ada", "name Ada"},
      {std::nullopt, 5, "name 5"},
      {"who", "Ada", "name who Ada"},
      {"", "Ada", "name  Ada"},
      {std::nullopt, json::Value{{"b", 1}, {"a", "x"}}, R"(name {"a":"x","b":1})"},
  };
  for (const auto& c : cases) {
    auto got = store::memory_embedding_text("name", c.second, c.value);
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got, widened(c.text)) << c.text;
  }
  // Even with nothing to embed the vector keeps its 256 entries, all zero.
  auto nothing = store::memory_embedding_text("", std::nullopt, "");
  ASSERT_EQ(nothing.size(), 256u);
  for (double d : nothing) EXPECT_EQ(d, 0.0);
}
