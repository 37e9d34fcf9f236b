/*
 * Checks the rules for pushed events by comparing the text of the refusal, or "ok" when there is
 * none. The helpers build an event that passes the envelope rules, so a test states only what it
 * changes, and `refusal` runs the check with a fixed clock and size limit. Bounds can thus be
 * tried on both sides without depending on the machine's time. Where an input breaks several
 * rules, the expected text also fixes which one is reported.
 */
#include <gtest/gtest.h>

#include "kiv-sync/validate.hpp"

using namespace kiv;
using sync::NewEvent;

namespace {

// Both the default wall time of an event and the clock given to the check, so the two differ by
// zero unless a case sets its own time.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::size_t kLimit = 262'144;

// Fresh ids and a wall time equal to the clock satisfy the envelope, leaving the type and payload
// to decide the outcome.
NewEvent event(std::string type, json::Value payload) {
  NewEvent e;
  e.event_id = core::new_id();
  e.entity_id = core::new_id();
  e.entity_type = std::move(type);
  e.hlc_wall_ms = kNow;
  e.payload = std::move(payload);
  return e;
}

// The conversation id must read as a UUID, so a new one is made; the role is a parameter so that a
// test can pass one the reader refuses.
json::Value message(std::string content, std::string role = "user") {
  return {{"conversation_id", core::new_id().to_string()}, {"role", role}, {"content", std::move(content)}};
}

// display() puts the kind before the message, so the expected texts tell invalid input from a
// payload that is too large.
std::string refusal(const NewEvent& e) {
  auto r = sync::validate_event(e, kLimit, kNow);
  return r ? r->display() : "ok";
}

}  // namespace

TEST(ValidateEvent, EnvelopeRulesInOrder) {
  auto obj = json::Value::object();
  struct Case {
    std::string type;
    // Milliseconds. One day is 86'400'000: exactly that far ahead passes, one more is refused.
    std::int64_t wall;
    // 1'000'000 is the largest counter that passes.
    std::uint32_t counter;
    json::Value payload;
    std::string expected;
  };
  // Seventy spaces are reported as empty, not as too long, so blankness is tested before length.
  // Length counts the surrounding spaces: 2 + 60 + 3 makes 65, one over the limit. A negative time
  // is reported before an array payload. " message" and "Message" pass with an empty object
  // because type names match exactly and so neither gets the message rules. The NUL rows give an
  // explicit length, since a plain literal would end at the NUL.
  std::vector<Case> cases = {
      {"   ", kNow, 0, obj, "invalid input: entity_type is empty"},
      {std::string(70, ' '), kNow, 0, obj, "invalid input: entity_type is empty"},
      {std::string(64, 'a'), kNow, 0, obj, "ok"},
      {std::string(65, 'a'), kNow, 0, obj, "invalid input: entity_type is too long"},
      {"  " + std::string(60, 'a') + "   ", kNow, 0, obj, "invalid input: entity_type is too long"},
      {"task", -1, 0, json::Value::array(), "invalid input: hlc_wall_ms must not be negative"},
      {"task", kNow + 86'400'000, 0, obj, "ok"},
      {"task", kNow + 86'400'001, 0, obj, "invalid input: hlc_wall_ms is more than a day in the future"},
      {"task", kNow, 1'000'000, obj, "ok"},
      {"task", kNow, 1'000'001, obj, "invalid input: hlc_counter is implausibly large"},
      {"task", kNow, 0, 5, "invalid input: payload must be a JSON object"},
      {"task", kNow, 0, nullptr, "ok"},
      {" message", kNow, 0, obj, "ok"},
      {"Message", kNow, 0, obj, "ok"},
      {std::string("message\0x", 9), kNow, 0, obj, "invalid input: entity_type must not contain U+0000"},
      {std::string(1, '\0'), kNow, 0, obj, "invalid input: entity_type must not contain U+0000"},
  };
  for (const auto& c : cases) {
    auto e = event(c.type, c.payload);
    e.hlc_wall_ms = c.wall;
    e.hlc_counter = c.counter;
    // The type is printed in quotes because some rows differ only in blanks.
    EXPECT_EQ(refusal(e), c.expected) << '"' << c.type << '"';
  }
}

TEST(ValidateEvent, PayloadRules) {
  // Exactly the longest message allowed. It is plain ASCII and half of kLimit, so the size limit
  // plays no part and one more "x" trips the character rule alone.
  auto big = std::string(131'072, 'x');
  EXPECT_EQ(refusal(event("message", message(""))), "ok");
  EXPECT_EQ(refusal(event("message", message(big))), "ok");
  EXPECT_EQ(refusal(event("message", message(big + "x"))),
            "payload too large: message exceeds 131072 characters");
  // Only the start is compared; the reader's own message follows the prefix.
  EXPECT_TRUE(refusal(event("message", message("hi", "owner")))
                  .starts_with("invalid input: invalid message payload: "));
  // Null passes for a type without a record, as in the envelope test, but cannot be read as a
  // file.
  EXPECT_TRUE(refusal(event("file", nullptr)).starts_with("invalid input: invalid file payload: "));

  auto memory = [](std::string kind, std::string key) {
    return event("memory_item", {{"kind", kind}, {"key", key}, {"value", 1}});
  };
  EXPECT_EQ(refusal(memory("fact", "name")), "ok");
  EXPECT_EQ(refusal(memory("", "name")), "invalid input: memory kind and key must not be blank");
  EXPECT_EQ(refusal(memory("fact", "  ")), "invalid input: memory kind and key must not be blank");
  // The kind is not trimmed before it is looked up; the second space in the expected text belongs
  // to the kind itself.
  EXPECT_EQ(refusal(memory(" fact", "name")), "invalid input: unknown memory kind:  fact");
  // Kind and key are held by the unique index of live items: bounded in bytes, well under its limit.
  std::string euros;
  for (int i = 0; i < 342; ++i) euros += "\u20ac";  // 1,026 bytes in 342 characters
  EXPECT_EQ(refusal(memory("fact", std::string(1024, 'k'))), "ok");
  // The euro text shows that bytes are counted: its 342 characters would pass a limit of 1024
  // characters.
  for (const auto& key : {std::string(1025, 'k'), std::string(10'000, 'k'), euros})
    EXPECT_EQ(refusal(memory("fact", key)), "invalid input: memory key exceeds 1024 bytes");
  // This kind is unknown as well, but its length is reported first.
  EXPECT_EQ(refusal(memory(std::string(65, 'f'), "name")), "invalid input: memory kind exceeds 64 bytes");

  // `value` is given as null because the record requires the key to be present, though not to hold
  // anything.
  auto choice = [](std::string c) {
    return event("memory_conflict", {{"conflict_id", core::new_id().to_string()},
                                     {"item_id", core::new_id().to_string()},
                                     {"choice", c},
                                     {"value", nullptr}});
  };
  for (auto c : {"MERGE", "both", "A", "ignore"}) EXPECT_EQ(refusal(choice(c)), "ok") << c;
  EXPECT_EQ(refusal(choice("keep")), "invalid input: unknown conflict choice: keep");

  const std::string hash(64, 'a');
  auto file = [](std::string name, std::string content_hash) {
    return event("file", {{"name", name}, {"content_hash", content_hash}, {"size_bytes", 1}, {"version", 1}});
  };
  // The sixteen hex digits and 48 more make 64, with each permitted digit used at least once.
  EXPECT_EQ(refusal(file("a.txt", "0123456789abcdef" + std::string(48, 'f'))), "ok");
  EXPECT_EQ(refusal(file(" \t", hash)), "invalid input: file name and content hash must not be blank");
  // An empty hash is reported as blank, not as malformed, because the blank test comes first.
  EXPECT_EQ(refusal(file("a.txt", "")), "invalid input: file name and content hash must not be blank");
  // The hash is held by the index of files by hash: exactly the 64 lower-case hex digits of a SHA-256.
  for (const auto& bad : {std::string("ab"), std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                          std::string(63, 'a') + "g", " " + std::string(63, 'a'), std::string(10'000, 'a')})
    EXPECT_EQ(refusal(file("a.txt", bad)),
              "invalid input: file content hash must be 64 lower-case hexadecimal digits")
        << bad;

  // The empty hash and data are accepted: beyond the record's types, only the index and count are
  // checked for a chunk.
  auto chunk = [](std::uint32_t index, std::uint32_t count) {
    return event("file_chunk", {{"file_id", core::new_id().to_string()},
                                {"version", 1},
                                {"chunk_index", index},
                                {"chunk_count", count},
                                {"content_hash", ""},
                                {"data_base64", ""}});
  };
  // Indexes start at zero, so 2 is the last of 3 chunks; with a count of 0 not even index 0 fits.
  EXPECT_EQ(refusal(chunk(2, 3)), "ok");
  EXPECT_EQ(refusal(chunk(3, 3)), "invalid input: chunk index 3 outside 0..3");
  EXPECT_EQ(refusal(chunk(0, 0)), "invalid input: chunk index 0 outside 0..0");

  // What the centre's conversation table reads is checked too.
  EXPECT_EQ(refusal(event("conversation", json::Value::object())), "ok");
  EXPECT_EQ(refusal(event("conversation", {{"title", "Plans"}, {"archived", true}})), "ok");
  for (json::Value bad : {json::Value(nullptr), json::Value{{"title", 5}}, json::Value{{"archived", "yes"}}})
    EXPECT_TRUE(
        refusal(event("conversation", bad)).starts_with("invalid input: invalid conversation payload: "))
        << bad.dump();
}

TEST(ValidateEvent, NoTextOfAnyPayloadHoldsNul) {
  // The length of 3 is needed to keep the NUL and what follows it.
  const std::string nul("a\0b", 3);
  // A NUL in a value, in a key, and in an object nested in an array.
  for (auto payload : {json::Value{{"a", nul}}, json::Value{{nul, 1}}, json::Value{{"a", {1, {{"b", nul}}}}}})
    EXPECT_EQ(refusal(event("task", payload)), "invalid input: payload must not contain U+0000")
        << payload.dump();
  EXPECT_EQ(refusal(event("message", message(nul))), "invalid input: payload must not contain U+0000");
  // The doubled backslash makes six ordinary characters, a backslash and "u0000", so the payload
  // holds no NUL.
  EXPECT_EQ(refusal(event("task", {{"a", "\\u0000"}})), "ok");
}

TEST(ValidateEvent, SizeLimitCountsTheCompactForm) {
  // {"a":"..."} is 8 bytes around the text.
  auto sized = [](std::size_t total) { return event("task", {{"a", std::string(total - 8, 'x')}}); };
  EXPECT_EQ(refusal(sized(kLimit)), "ok");
  EXPECT_EQ(refusal(sized(kLimit + 1)),
            "payload too large: event payload is 262145 bytes, the limit is 262144");
  // An escaped character in the request counts as its UTF-8 bytes.
  auto e = event("task", json::parse_value(R"({"a":"\u00e9"})").value());
  // The two-byte letter makes the payload 8 + 2 = 10 bytes, which a limit of 10 admits and 9 does
  // not; kept as an escape it would take 14.
  EXPECT_EQ(sync::validate_event(e, 10, kNow).has_value(), false);
  EXPECT_TRUE(sync::validate_event(e, 9, kNow).has_value());
}
