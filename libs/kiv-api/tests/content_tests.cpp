// Messages, conversations, events, memories, conflicts and files in their JSON forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-api/file.hpp"
#include "kiv-api/memory.hpp"

namespace kiv::api::test {
namespace {

// Text of the identifier that id_a() returns, held as a std::string so that raw literals can be
// joined to it with plus.
const std::string A(kIdA);
// The same for id_b(). A distinct second identifier shows when two identifier members have been
// swapped.
const std::string B(kIdB);

TEST(Messages, RequestBodies) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The array form must give all three elements, with null for an unused one; a fourth counts as
  // trailing characters. A repeated member is refused as soon as its second name has been read, at
  // column 18, before its value. Unknown members are passed over at any depth but must still be
  // valid JSON, as the stray brace at column 24 shows. Errors inside a member start with its name
  // or index, while a missing member has no such prefix.
  const Case cases[] = {
      {R"({"text":"hi"})", "ok"},
      {R"({"title":"t"})", "missing field `text` at line 1 column 13"},
      {R"({})", "missing field `text` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"text":5})", "text: invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"text":"a","text":"a"})", "duplicate field `text` at line 1 column 18"},
      {R"(["hi"])",
       "invalid length 1, expected struct SendMessageRequest with 3 elements at line 1 column 6"},
      {R"(["hi",null,null])", "ok"},
      {R"(["hi",null,null,1])", "trailing characters at line 1 column 17"},
      {R"([5])", "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
      {R"({"text":"a","conversation":""})",
       "conversation: UUID parsing failed: invalid length: found 0 at line 1 column 29"},
      {R"({"text":"a","extra":{"deep":[[{"x":null}]]}})", "ok"},
      {R"({"text":"a","extra":[1,}]})", "extra: expected value at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_refusal<SendMessageRequest>(c.text), c.expected) << c.text;

  // Identifiers in any accepted form are written back hyphenated in lower case.
  auto r = json::from_text<SendMessageRequest>(
      R"({"text":"a","conversation":"{6F1C0B4E-2A52-4C4B-9A3E-0D6A1F2B3C4D}"})");
  // The input identifier is in braces and upper case, and the output is compared with the
  // lower-case text. The absent third member is not written.
  ASSERT_TRUE(r);
  EXPECT_EQ(json::to_text(*r), R"({"text":"a","conversation":")" + A + R"("})");
}

TEST(Messages, Replies) {
  // By position: event, message and conversation identifiers, then pushed, queued, extracted and
  // the error. The event and the conversation share an identifier, so only the message's place is
  // told apart by its value.
  SendMessageResponse sent{id_a(), id_b(), id_a(), 0, true, 2, "not logged in; run `kiv login`"};
  EXPECT_EQ(json::to_text(sent),
            R"({"event_id":")" + A + R"(","message_id":")" + B + R"(","conversation_id":")" + A +
                R"(","pushed":0,"queued":true,"extracted":2,"error":"not logged in; run `kiv login`"})");
  // After a successful push the error is written as null and not left out, so a client finds the
  // same members in both replies.
  sent.pushed = 1;
  sent.queued = false;
  sent.error.reset();
  EXPECT_EQ(json::to_text(sent), R"({"event_id":")" + A + R"(","message_id":")" + B +
                                     R"(","conversation_id":")" + A +
                                     R"(","pushed":1,"queued":false,"extracted":2,"error":null})");

  // The content mixes a tab, a control character, a slash and a two-byte letter, and the clock's
  // wall time is negative, to show how each is written.
  LocalMessage m{id_a(),       id_b(),  id_a(), core::MessageRole::Agent, "x\t\x01/\xc3\xa9",
                 std::nullopt, {-5, 3}, 0};
  EXPECT_EQ(json::to_text(m), R"({"message_id":")" + A + R"(","conversation_id":")" + B +
                                  R"(","device_id":")" + A +
                                  R"(","role":"agent","content":"x\t\u0001/)"
                                  "\xc3\xa9"
                                  R"(","client_time":null,)"
                                  R"("hlc":{"wall_ms":-5,"counter":3},"seq":0})");
  // The offset is turned into UTC, so 10:05 becomes 08:05. The fraction .1205 needs more than
  // three digits and is written with six, as .120500.
  m.client_time = at("2026-03-01T10:05:09.1205+02:00");
  // Tried once a time is set, so that the optional member takes part in the round trip as well.
  EXPECT_EQ(rewritten<LocalMessage>(json::to_text(m)), json::to_text(m));
  EXPECT_NE(json::to_text(m).find(R"("client_time":"2026-03-01T08:05:09.120500Z")"), std::string::npos);
}

TEST(Conversations, NullInOneListOmittedInTheOther) {
  // An untitled, empty-looking conversation: the three missing values are all written as null in
  // this record.
  LocalConversation local{id_a(), std::nullopt, 4, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(local),
            R"({"id":")" + A + R"(","title":null,"message_count":4,"last_activity":null,"preview":null})");
  // The same conversation in the other record leaves out title and preview but still writes
  // last_activity as null. The second entry shows the members filled, and its count of -1 passes
  // through unchanged, as no range is checked on writing.
  ConversationListResponse history{{{id_a(), std::nullopt, 4, std::nullopt, std::nullopt},
                                    {id_b(), "T", -1, at("2026-03-01T08:05:09Z"), "p"}}};
  EXPECT_EQ(
      json::to_text(history),
      R"({"conversations":[{"id":")" + A +
          R"(","message_count":4,"last_activity":null},)"
          R"({"id":")" +
          B + R"(","title":"T","message_count":-1,"last_activity":"2026-03-01T08:05:09Z","preview":"p"}]})");
}

TEST(Events, StoredEventKeepsThePayloadInNameOrder) {
  // The name "b" occurs twice. The later object replaces the earlier one and is not merged with
  // it, so x and y are gone from the stored payload.
  auto payload = json::parse_value(R"({"role":"user","content":"a","b":{"y":1,"x":2},"b":{"z":0}})");
  ASSERT_TRUE(payload);
  // The stored counter is signed and accepts -1 here, unlike the counter in events pulled from the
  // centre. The op is a plain string.
  StoredEvent e{9,        id_a(), id_b(), "message", id_a(),
                "append", 100,    -1,     *payload,  at("2026-03-01T08:05:09Z")};
  // Only the payload is in name order; the event's own members keep the order of the record.
  EXPECT_EQ(
      json::to_text(e),
      R"({"seq":9,"event_id":")" + A + R"(","device_id":")" + B +
          R"(","entity_type":"message","entity_id":")" + A +
          R"(","op":"append","hlc_wall_ms":100,"hlc_counter":-1,)"
          R"("payload":{"b":{"z":0},"content":"a","role":"user"},"created_at":"2026-03-01T08:05:09Z"})");
}

// A memory with none of its optional members. The value lists "b" before "a" on purpose, so that
// the expected text proves the sorting, and conflict_state keeps its default, which is written as
// "none".
MemoryDto bare_memory() {
  MemoryDto m;
  m.id = id_a();
  m.kind = "preference";
  m.key = "k";
  m.current_version = 2;
  m.value = json::Value::object({{"b", 1}, {"a", nullptr}});
  m.created_at = at("2026-03-01T08:05:09Z");
  m.updated_at = at("2026-03-01T08:05:10Z");
  return m;
}

TEST(Memories, Replies) {
  // Also used below as the item inside the search and add replies, so a change to the record's
  // form has to be made here just once.
  const std::string bare = R"({"id":")" + A +
                           R"(","kind":"preference","key":"k","current_version":2,)"
                           R"("value":{"a":null,"b":1},"conflict_state":"none",)"
                           R"("created_at":"2026-03-01T08:05:09Z","updated_at":"2026-03-01T08:05:10Z"})";
  // The null inside the value is kept, whereas empty optional members of the record itself are
  // left out.
  MemoryDto m = bare_memory();
  EXPECT_EQ(json::to_text(m), bare);

  // Fills the optional members; summary then appears between key and current_version, and the
  // three others after project_id's place behind the value.
  m.summary = "s";
  m.project_id = id_b();
  m.source_message_id = id_a();
  m.source_conversation_id = id_b();
  m.conflict_state = "open";
  const std::string full = R"({"id":")" + A +
                           R"(","kind":"preference","key":"k","summary":"s","current_version":2,)"
                           R"("value":{"a":null,"b":1},"project_id":")" +
                           B + R"(","source_message_id":")" + A + R"(","source_conversation_id":")" + B +
                           R"(","conflict_state":"open",)"
                           R"("created_at":"2026-03-01T08:05:09Z","updated_at":"2026-03-01T08:05:10Z"})";
  EXPECT_EQ(json::to_text(m), full);
  // Reading back must accept exactly what was written, with the optional identifiers included.
  EXPECT_EQ(rewritten<MemoryDto>(full), full);

  // 0.1f must be written as 0.1: widened to a double first, it would show further digits such as
  // 0.10000000149. JSON has no NaN, so that score becomes null and the rest of the reply stays
  // valid.
  MemorySearchResponse hits{
      {{bare_memory(), 0.1f}, {bare_memory(), std::numeric_limits<float>::quiet_NaN()}}};
  EXPECT_EQ(json::to_text(hits),
            R"({"results":[{"item":)" + bare + R"(,"score":0.1},{"item":)" + bare + R"(,"score":null}]})");
  // queued is a flag in this reply, but a count in the extract reply below.
  EXPECT_EQ(json::to_text(MemoryAddResponse{bare_memory(), true}),
            R"({"item":)" + bare + R"(,"queued":true})");
  // An empty list is written as [] and not left out.
  EXPECT_EQ(json::to_text(MemoryExtractResponse{3, 0, {}}), R"({"extracted":3,"queued":0,"items":[]})");

  // The empty third member is left out of the version, while a negative wall time is written as it
  // is.
  MemoryVersionDto v{1, "x", std::nullopt, id_b(), -2, 7, at("2026-03-01T08:05:09Z")};
  EXPECT_EQ(json::to_text(MemoryVersionsResponse{{v}}),
            R"({"versions":[{"version":1,"value":"x","source_event_id":")" + B +
                R"(","hlc_wall_ms":-2,"hlc_counter":7,"created_at":"2026-03-01T08:05:09Z"}]})");
}

TEST(Memories, RequestBodies) {
  struct Case {
    std::string result;
    std::string_view expected;
  };
  // A negative limit is an invalid value, whereas a fraction or a string is an invalid type.
  // 18446744073709551615 is the largest unsigned 64-bit number and is still accepted. An extract
  // request may be an empty object or even an empty array, as its limit has a default. An add
  // request needs value to be present, but null will do.
  const Case cases[] = {
      {body_refusal<MemorySearchRequest>(R"({"query":"q","limit":-1})"),
       "limit: invalid value: integer `-1`, expected usize at line 1 column 23"},
      {body_refusal<MemorySearchRequest>(R"({"query":"q","limit":1.5})"),
       "limit: invalid type: floating point `1.5`, expected usize at line 1 column 24"},
      {body_refusal<MemorySearchRequest>(R"({"query":"q","limit":"5"})"),
       "limit: invalid type: string \"5\", expected usize at line 1 column 24"},
      {body_refusal<MemorySearchRequest>(R"({"query":"q","limit":18446744073709551615})"), "ok"},
      {body_refusal<MemorySearchRequest>(R"({"limit":5})"), "missing field `query` at line 1 column 11"},
      {body_refusal<MemoryExtractRequest>("{}"), "ok"},
      {body_refusal<MemoryExtractRequest>("[]"), "ok"},
      {body_refusal<MemoryExtractRequest>(R"({"limit":-5})"),
       "limit: invalid value: integer `-5`, expected usize at line 1 column 11"},
      {body_refusal<MemoryAddRequest>(R"({"kind":"fact","key":"k"})"),
       "missing field `value` at line 1 column 25"},
      {body_refusal<MemoryAddRequest>(R"({"kind":"fact","key":"k","value":null})"), "ok"},
      {body_refusal<MemoryAddRequest>(R"(["fact","k"])"),
       "invalid length 2, expected struct MemoryAddRequest with 5 elements at line 1 column 12"},
      {body_refusal<ConflictResolveRequest>(R"({"choice":"a","note":"n"})"), "ok"},
      {body_refusal<ConflictResolveRequest>(R"({"field":"a"})"),
       "missing field `choice` at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);

  // An absent limit reads as 50 and not as zero.
  auto search = json::from_text<MemorySearchRequest>(R"({"query":"q"})");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->limit, 50u);
  // A value has no text position, so this message ends without a line and column; text() does not
  // name the member either.
  auto extract = json::from_value<MemoryExtractRequest>(json::Value::object({{"limit", -1}}));
  ASSERT_FALSE(extract);
  EXPECT_EQ(extract.error().text(), "invalid value: integer `-1`, expected usize");

  // The bodies as the command line writes them.
  EXPECT_EQ(json::to_text(MemoryExtractRequest{}), R"({"limit":50})");
  // The two empty members at the end are left out, and the number 1 is written as a bare JSON
  // value.
  EXPECT_EQ(json::to_text(MemoryAddRequest{"fact", "k", 1, std::nullopt, std::nullopt}),
            R"({"kind":"fact","key":"k","value":1})");
  EXPECT_EQ(json::to_text(ConflictResolveRequest{"merge", std::nullopt}), R"({"choice":"merge"})");
}

TEST(Conflicts, Replies) {
  // The first candidate has a field and an author but no source event, the second the reverse, so
  // each optional member is seen both written and left out.
  sync::ConflictCandidate first;
  first.value = json::Value::object({{"z", 1}, {"a", 2}});
  first.field = "profile.name";
  first.author_device_id = id_b();
  first.hlc_wall_ms = 5;
  first.hlc_counter = 1;
  // hlc_counter is not set here and is expected as 0: numbers are written even at their default.
  sync::ConflictCandidate second;
  // A null value is a real candidate and is written, unlike an empty optional member.
  second.value = nullptr;
  second.source_event_id = id_a();
  second.hlc_wall_ms = 6;

  // By position: conflict, item, key, candidates, state and creation time; the last two are the
  // time and content of the resolution, empty while the conflict is open.
  ConflictDto c{id_a(),       id_b(),      "k", {first, second}, "open", at("2026-03-01T08:05:09Z"),
                std::nullopt, std::nullopt};
  const std::string open = R"({"id":")" + A + R"(","item_id":")" + B +
                           R"(","key":"k","candidates":[)"
                           R"({"value":{"a":2,"z":1},"field":"profile.name","author_device_id":")" +
                           B +
                           R"(","hlc_wall_ms":5,"hlc_counter":1},)"
                           R"({"value":null,"source_event_id":")" +
                           A +
                           R"(","hlc_wall_ms":6,"hlc_counter":0}],)"
                           R"("state":"open","created_at":"2026-03-01T08:05:09Z"})";
  EXPECT_EQ(json::to_text(c), open);
  // The empty second member is left out, so an open conflict is followed directly by queued.
  EXPECT_EQ(json::to_text(ConflictResolveResponse{c, std::nullopt, true}),
            R"({"conflict":)" + open + R"(,"queued":true})");

  // The conflict is changed only after the open form has been checked. The state is plain text
  // here and does not follow from resolved_at, so the test sets both.
  c.state = "resolved";
  c.resolved_at = at("2026-03-01T08:06:00Z");
  c.resolution = json::Value::object({{"choice", "first"}});
  // Searches for the end of the conflict alone, as its beginning was compared in full above.
  EXPECT_NE(
      json::to_text(ConflictListResponse{{c}})
          .find(
              R"("state":"resolved","created_at":"2026-03-01T08:05:09Z","resolved_at":"2026-03-01T08:06:00Z",)"
              R"("resolution":{"choice":"first"}})"),
      std::string::npos);
}

TEST(Files, Replies) {
  FileDto f;
  f.id = id_a();
  f.name = "a.txt";
  f.content_hash = "ab";
  f.size_bytes = 3;
  f.version = 1;
  f.created_at = at("2026-03-01T08:05:09Z");
  f.updated_at = f.created_at;
  // Both expected texts end with the two times, as archived_at is written before them.
  const std::string tail = R"("created_at":"2026-03-01T08:05:09Z","updated_at":"2026-03-01T08:05:09Z"})";
  EXPECT_EQ(json::to_text(f),
            R"({"id":")" + A + R"(","name":"a.txt","content_hash":"ab","size_bytes":3,"version":1,)" + tail);

  // The optional members land in the middle of the text: four between size_bytes and version, and
  // archived_at after the version.
  f.mime_type = "text/plain";
  f.relative_path = "d/a.txt";
  f.conversation_id = id_b();
  f.project_id = id_a();
  f.archived_at = at("2026-03-02T00:00:00Z");
  const std::string full = R"({"id":")" + A +
                           R"(","name":"a.txt","content_hash":"ab","size_bytes":3,)"
                           R"("mime_type":"text/plain","relative_path":"d/a.txt","conversation_id":")" +
                           B + R"(","project_id":")" + A +
                           R"(","version":1,"archived_at":"2026-03-02T00:00:00Z",)" + tail;
  EXPECT_EQ(json::to_text(f), full);
  // The file is nested whole, and a false queued is still written.
  EXPECT_EQ(json::to_text(FileRegisterResponse{f, false}), R"({"file":)" + full + R"(,"queued":false})");

  EXPECT_EQ(json::to_text(FileArchiveResponse{id_b(), true}),
            R"({"archive_id":")" + B + R"(","queued":true})");
  // The content is passed as ready base64 text; writing the reply does not encode it.
  EXPECT_EQ(json::to_text(FileContentResponse{id_a(), 2, "YQ=="}),
            R"({"file_id":")" + A + R"(","version":2,"content_base64":"YQ=="})");
  // The two empty optional members leave no trace between size_bytes and created_at.
  FileVersionDto v{2, "ab", 3, std::nullopt, std::nullopt, at("2026-03-01T08:05:09Z")};
  EXPECT_EQ(
      json::to_text(FileVersionsResponse{{v}}),
      R"({"versions":[{"version":2,"content_hash":"ab","size_bytes":3,"created_at":"2026-03-01T08:05:09Z"}]})");
}

TEST(Files, RequestBodies) {
  // The metadata object is sorted by name, but the array inside it keeps its order.
  EXPECT_EQ(rewritten<FileRegisterRequest>(R"({"name":"a","metadata":{"b":1,"a":[2]}})"),
            R"({"name":"a","metadata":{"a":[2],"b":1}})");
  // A null file_id is dropped on writing, while metadata that was never given is written as null.
  EXPECT_EQ(rewritten<FileRegisterRequest>(R"({"name":"a","file_id":null})"),
            R"({"name":"a","metadata":null})");
  // Eight hexadecimal digits are only the first group of an identifier. The error is placed where
  // the string ends, at column 32.
  EXPECT_EQ(body_refusal<FileRegisterRequest>(R"({"name":"a","file_id":"6f1c0b4e"})"),
            "file_id: UUID parsing failed: invalid length: found 8 at line 1 column 32");
  EXPECT_EQ(body_refusal<FileRegisterRequest>(R"(["a"])"),
            "invalid length 1, expected struct FileRegisterRequest with 9 elements at line 1 column 5");
  // An absent reason and a null one read alike, so both requests are written as an empty object.
  EXPECT_EQ(rewritten<FileArchiveRequest>("{}"), "{}");
  EXPECT_EQ(rewritten<FileArchiveRequest>(R"({"reason":null})"), "{}");
}

TEST(Queries, ListQueries) {
  struct Case {
    std::string result;
    std::string_view expected;
  };
  // Booleans must be exactly true or false, in lower case. The limit is a 64-bit number, so
  // 18446744073709551616, or 2 to the 64th, is one too large. The version has 32 bits, so
  // 4294967296 is one too large for it. An encoded plus is a valid sign.
  const Case cases[] = {
      {query_refusal<ListQuery>("limit=abc"), "limit: invalid digit found in string"},
      {query_refusal<ListQuery>("archived=TRUE"), "archived: provided string was not `true` or `false`"},
      {query_refusal<ListQuery>("archived=1"), "archived: provided string was not `true` or `false`"},
      {query_refusal<ListQuery>("limit=5&limit=6"), "duplicate field `limit`"},
      {query_refusal<ListQuery>("limit=18446744073709551616"),
       "limit: number too large to fit in target type"},
      {query_refusal<MessageListQuery>("limit=1.5"), "limit: invalid digit found in string"},
      {query_refusal<FileContentQuery>("version=4294967296"),
       "version: number too large to fit in target type"},
      {query_refusal<FileContentQuery>("version=%2B7"), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);

  // An unknown name alone is as good as an empty query: the defaults apply.
  auto none = json::from_query<ListQuery>("sort=x");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->limit, 50u);
  EXPECT_FALSE(none->archived);
  // The bare plus decodes to a space, so the limit is refused, and with it the whole query,
  // although archived was valid.
  auto archived = json::from_query<ListQuery>("archived=true&limit=+7");
  EXPECT_FALSE(archived);
  // The version has no default number; the caller sees that none was asked for.
  auto version = json::from_query<FileContentQuery>("");
  ASSERT_TRUE(version);
  EXPECT_FALSE(version->version.has_value());
}

}  // namespace
}  // namespace kiv::api::test
