// Payload records read from values (key order, no positions) and built as values.

#include <gtest/gtest.h>

#include "kiv-sync/payloads.hpp"

namespace kiv::sync {
namespace {

// Folds parsing, reading and the error text into one string, so a table row can be compared by
// plain equality. Text that is not JSON gives "bad test input: ...", which keeps a slip in a row
// from passing for a refusal by the reader. The record itself is dropped: "ok" says only that
// reading succeeded.
template <class T>
std::string read(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return "bad test input: " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? "ok" : r.error().text();
}

// Serves as conversation, conflict, item and device id alike, so the expected JSON is built from
// the same text that went in.
constexpr std::string_view kId = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";

TEST(Payloads, ReadFromValues) {
  struct Case {
    std::string_view what;
    // Worked out while the table is being built, so every read has run before the first
    // comparison.
    std::string result;
    std::string_view expected;
  };
  // Arrays fill the members by position. In the file array of three, the optional members after
  // `size_bytes` are passed over and reading stops at the eighth, `version`; the error therefore
  // says length 7, not 3, and the array of eight, which reaches `version`, is accepted. 4294967296
  // is 2^32, one more than a u32 holds. Objects are read in key order: `size_bytes` sorts before
  // `version`, so its error is reported although `version` stands first in the text. An enum may
  // be a string or an object with one key, whose value must then be null.
  const Case cases[] = {
      {"empty conversation", read<ConversationPayload>("{}"), "ok"},
      {"archived null", read<ConversationPayload>(R"({"archived":null})"), "ok"},
      {"empty array conversation", read<ConversationPayload>("[]"), "ok"},
      {"three-element conversation", read<ConversationPayload>(R"(["t",true,1])"),
       "invalid length 3, expected fewer elements in array"},
      {"null conversation", read<ConversationPayload>("null"),
       "invalid type: unit value, expected struct ConversationPayload"},
      {"empty file", read<FilePayload>("{}"), "missing field `name`"},
      {"file with name only", read<FilePayload>(R"({"name":"a"})"), "missing field `content_hash`"},
      {"minimal file", read<FilePayload>(R"({"name":"a","content_hash":"h","size_bytes":-5,"version":1})"),
       "ok"},
      {"version too large",
       read<FilePayload>(R"({"name":"a","content_hash":"h","size_bytes":1,"version":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"version float", read<FilePayload>(R"({"name":"a","content_hash":"h","size_bytes":1,"version":1.0})"),
       "invalid type: floating point `1.0`, expected u32"},
      {"version string", read<FilePayload>(R"({"name":"a","content_hash":"h","size_bytes":1,"version":"1"})"),
       "invalid type: string \"1\", expected u32"},
      {"first key in order reported",
       read<FilePayload>(R"({"version":"1","size_bytes":"2","name":"a","content_hash":"h"})"),
       "invalid type: string \"2\", expected i64"},
      {"file array of three", read<FilePayload>(R"(["a","h",1])"),
       "invalid length 7, expected struct FilePayload with 12 elements"},
      {"file array of eight", read<FilePayload>(R"(["a","h",1,null,null,null,null,2])"), "ok"},
      {"file array of thirteen",
       read<FilePayload>(R"(["a","h",1,null,null,null,null,2,null,null,null,null,9])"),
       "invalid length 13, expected fewer elements in array"},
      {"string as message", read<MessagePayload>(R"("hi")"),
       "invalid type: string \"hi\", expected struct MessagePayload"},
      {"role User",
       read<MessagePayload>(std::string(R"({"conversation_id":")") + std::string(kId) +
                            R"(","role":"User","content":"x"})"),
       "unknown variant `User`, expected one of `user`, `assistant`, `system`, `agent`, `tool`"},
      {"role as object",
       read<MessagePayload>(std::string(R"({"conversation_id":")") + std::string(kId) +
                            R"(","role":{"tool":null},"content":"x"})"),
       "ok"},
      {"role object with value",
       read<MessagePayload>(std::string(R"({"conversation_id":")") + std::string(kId) +
                            R"(","role":{"tool":1},"content":"x"})"),
       "invalid type: integer `1`, expected unit"},
      {"role number",
       read<MessagePayload>(std::string(R"({"conversation_id":")") + std::string(kId) +
                            R"(","role":1,"content":"x"})"),
       "invalid type: integer `1`, expected string or map"},
      {"resolution without value",
       read<ConflictResolutionPayload>(std::string(R"({"conflict_id":")") + std::string(kId) +
                                       R"(","item_id":")" + std::string(kId) + R"(","choice":"MERGE"})"),
       "missing field `value`"},
      {"resolution with null value",
       read<ConflictResolutionPayload>(std::string(R"({"conflict_id":")") + std::string(kId) +
                                       R"(","item_id":")" + std::string(kId) +
                                       R"(","choice":"MERGE","value":null})"),
       "ok"},
      {"memory without value", read<MemoryPayload>(R"({"kind":"fact","key":"k"})"), "ok"},
      {"chunk missing", read<FileChunkPayload>(R"([])"),
       "invalid length 0, expected struct FileChunkPayload with 6 elements"},
  };
  // EXPECT_EQ goes on after a mismatch, so one run shows each row that differs, named by `what`.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(Payloads, ValuesAndOptionalMembers) {
  // The keys of the inner object are given out of order and `base_value` is an explicit null; the
  // written text below shows what becomes of both.
  auto v = json::parse_value(R"({"kind":"fact","key":"k","base_value":null,"value":{"b":1,"a":2}})");
  ASSERT_TRUE(v);
  auto m = json::from_value<MemoryPayload>(*v);
  ASSERT_TRUE(m);
  // A null for this member reads the same as a missing key: no value.
  EXPECT_FALSE(m->base_value.has_value());
  // The empty `base_value` is left out rather than written as null, and keys are sorted at both
  // levels, so "a" comes before "b".
  EXPECT_EQ(json::to_text(json::to_value(*m)), R"({"key":"k","kind":"fact","value":{"a":2,"b":1}})");

  auto noon =
      json::parse_value(std::string(R"({"conversation_id":")") + std::string(kId) +
                        R"(","role":"user","content":"x","client_time":"2026-03-01T12:00:00+02:00"})");
  auto msg = json::from_value<MessagePayload>(*noon);
  ASSERT_TRUE(msg);
  // Reading converts the offset to UTC: 12:00 at +02:00 is 10:00Z.
  EXPECT_EQ(core::rfc3339_z(*msg->client_time), "2026-03-01T10:00:00Z");

  // The role is not set, so the expected text also fixes its default, `user`.
  MessagePayload plain;
  plain.conversation_id = *core::parse_uuid_text(kId);
  plain.content = "hi";
  // A message writes its empty optional members as null, unlike the memory record above, which
  // drops its empty `base_value`.
  EXPECT_EQ(json::to_text(json::to_value(plain)),
            std::string(R"({"agent_id":null,"client_time":null,"content":"hi","conversation_id":")") +
                std::string(kId) + R"(","conversation_title":null,"role":"user"})");

  FilePayload file;
  file.name = "a";
  file.content_hash = "h";
  file.size_bytes = 3;
  file.version = 1;
  // Only the four members set above and `metadata` appear: an unset `metadata` is written as null,
  // while the other unset members are left out.
  EXPECT_EQ(json::to_text(json::to_value(file)),
            R"({"content_hash":"h","metadata":null,"name":"a","size_bytes":3,"version":1})");
}

// Compares the stored text exactly, so a change in member order fails here. `value` comes first
// and `hlc_wall_ms` before `hlc_counter`, which sorted keys would turn round; the keys inside
// `value` are still sorted.
TEST(Payloads, CandidatesStoredInDeclaredOrder) {
  ConflictCandidate a;
  a.value = json::Value::object({{"z", 1}, {"a", "x"}});
  a.field = "profile.name";
  a.hlc_wall_ms = -5;
  a.hlc_counter = 2;
  ConflictCandidate b;
  // A null value is a value and is written as such, whereas the unset `field` of this candidate
  // leaves no key.
  b.value = nullptr;
  b.author_device_id = *core::parse_uuid_text(kId);
  b.hlc_wall_ms = 9;
  const std::string text = serialize_candidates({a, b});
  EXPECT_EQ(
      text,
      std::string(R"([{"value":{"a":"x","z":1},"field":"profile.name","hlc_wall_ms":-5,"hlc_counter":2},)") +
          R"({"value":null,"author_device_id":")" + std::string(kId) +
          R"(","hlc_wall_ms":9,"hlc_counter":0}])");
  // No candidates still give a JSON array, not an empty text.
  EXPECT_EQ(serialize_candidates({}), "[]");
  auto back = deserialize_candidates(text);
  ASSERT_TRUE(back);
  // Comparing texts covers absent members too: one wrongly filled in on reading would appear as an
  // extra key.
  EXPECT_EQ(serialize_candidates(*back), text);

  auto missing = deserialize_candidates(R"([{"value":1,"hlc_wall_ms":1}])");
  ASSERT_FALSE(missing);
  // Column 28 is the closing brace of the object, the first place where the key is known to be
  // missing.
  EXPECT_EQ(missing.error().text(), "missing field `hlc_counter` at line 1 column 28");
  // Unknown keys are skipped, whatever their value; here it is an object.
  auto extra = deserialize_candidates(R"([{"value":1,"hlc_wall_ms":1,"hlc_counter":1,"x":{}}])");
  EXPECT_TRUE(extra);
  // A repeated key is refused instead of letting the last one win.
  auto dup = deserialize_candidates(R"([{"value":1,"value":2,"hlc_wall_ms":1,"hlc_counter":1}])");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `value`");
  auto trailing = deserialize_candidates("[] x");
  ASSERT_FALSE(trailing);
  // The blank in column 3 is allowed; the error points at the `x` in column 4.
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 4");
}

}  // namespace
}  // namespace kiv::sync
