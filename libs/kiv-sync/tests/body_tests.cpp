// Push and pull bodies: the centre's reading of a push, the devices' push body, the pull query and
// its effective window, and both replies.

#include <gtest/gtest.h>

#include "http/refusal.hpp"
#include "kiv-sync/bodies.hpp"
#include "testing/http_request.hpp"

namespace kiv::sync {
namespace {

// The payload's keys stand as b, then a, so a writer that sorts keys shows itself. The text is 208
// characters long, and the column numbers expected below follow from that length.
constexpr std::string_view kEvent =
    R"({"event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","entity_type":"message",)"
    R"("entity_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","op":"create","hlc_wall_ms":1700000000000,)"
    R"("hlc_counter":3,"payload":{"b":1,"a":2}})";

// Folds both outcomes into one string so a table can compare them: "ok" with the number of events
// read, or the refusal's status followed by its body. Passing `std::nullopt` as the type stands
// for a request that names no content type.
std::string push(std::string_view body, std::optional<std::string_view> type = "application/json") {
  auto r = kiv::testing::read_request_body<PushRequest>(type, body);
  if (r) return "ok " + std::to_string(r->events.size());
  return std::to_string(r.error().status) + " " + r.error().body;
}

// Pins where 400 ends and 422 begins. Text that breaks off or goes on after the value is a 400,
// while well-formed JSON of the wrong shape is a 422 whose text names the path to the offending
// member.
TEST(PushRequest, CentreReadsBody) {
  const std::string e(kEvent);
  // The 8 characters replaced are `"create"` with its quotes. The new word has the same length, so
  // only its capital letter can cause the refusal.
  const std::string bad_op = std::string(kEvent).replace(kEvent.find(R"("create")"), 8, R"("Create")");
  // The 14 characters removed are the whole member with its trailing comma, which leaves valid
  // JSON that merely lacks `op`.
  const std::string no_op = std::string(kEvent).replace(kEvent.find(R"("op":"create",)"), 14, "");
  struct Case {
    std::string body;
    std::string expected;
  };
  // A record may also come as an array of its members in order, so `[[e]]` reads as one event. In
  // `[[],[]]` the single member is already filled, and the second element at column 5 counts as
  // trailing text. For the bad `op`, 11 characters of opening, 208 of the first event and a comma
  // make 220; the closing quote of `"Create"` is the 139th character of the second event, hence
  // column 359. Without `op` that event is 194 long, and its closing brace gives 414.
  const Case cases[] = {
      {R"({"events":[)" + e + "," + e + "]}", "ok 2"},
      {R"({"events":[]})", "ok 0"},
      {"[[" + e + "]]", "ok 1"},
      {R"({"extra":{"a":[1,2]},"events":[]})", "ok 0"},
      {" \t\r\n{\"events\":[]} \n", "ok 0"},
      {R"([[],[]])", "400 Failed to parse the request body as JSON: trailing characters at line 1 column 5"},
      {R"({"events":[]}{"events":[]})",
       "400 Failed to parse the request body as JSON: trailing characters at line 1 column 14"},
      {R"({"events":[)",
       "400 Failed to parse the request body as JSON: events: EOF while parsing a list at line 1 column 11"},
      {"{}",
       "422 Failed to deserialize the JSON body into the target type: missing field `events` at line 1 "
       "column 2"},
      {R"({"events":[],"events":[]})",
       "422 Failed to deserialize the JSON body into the target type: duplicate field `events` at line 1 "
       "column 21"},
      {"[]",
       "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct "
       "PushRequest "
       "with 1 element at line 1 column 2"},
      {R"("events")",
       "422 Failed to deserialize the JSON body into the target type: invalid type: string \"events\", "
       "expected "
       "struct PushRequest at line 1 column 8"},
      {R"({"events":{}})",
       "422 Failed to deserialize the JSON body into the target type: events: invalid type: map, expected a "
       "sequence "
       "at line 1 column 10"},
      {R"({"events":[)" + e + "," + bad_op + "]}",
       "422 Failed to deserialize the JSON body into the target type: events[1].op: unknown variant "
       "`Create`, "
       "expected one of `create`, `update`, `append`, `delete`, `restore`, `signal` at line 1 column 359"},
      {R"({"events":[)" + e + "," + no_op + "]}",
       "422 Failed to deserialize the JSON body into the target type: events[1]: missing field `op` at line "
       "1 "
       "column 414"},
  };
  // These bodies go in with the default content type, so each outcome comes from the body alone.
  for (const auto& c : cases) EXPECT_EQ(push(c.body), c.expected) << c.body;
  // The same body reads as "ok 0" with a content type, so the 415 comes only from the missing
  // header.
  EXPECT_EQ(push(R"({"events":[]})", std::nullopt),
            "415 Expected request with `Content-Type: application/json`");
}

// A device writes keys in ascending order at each level, the payload's included, whatever order
// they were read in. The centre's reader takes members in any order, so the two forms need not
// match.
TEST(PushRequest, DeviceBodyHasEveryKeyInAscendingOrder) {
  auto event = json::from_text<NewEvent>(kEvent);
  ASSERT_TRUE(event) << event.error().text();
  PushRequest request{{*event}};
  // The payload read as b, a leaves as a, b, and `entity_id` moves ahead of `event_id`.
  EXPECT_EQ(
      write_push_body(request),
      R"({"events":[{"entity_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","entity_type":"message",)"
      R"("event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","hlc_counter":3,"hlc_wall_ms":1700000000000,)"
      R"("op":"create","payload":{"a":2,"b":1}}]})");
  // An empty batch still writes its `events` array, which the reader requires.
  EXPECT_EQ(write_push_body(PushRequest{}), R"({"events":[]})");
  // The centre reads it back.
  EXPECT_EQ(push(write_push_body(request)), "ok 1");
}

// `events_fitting` gives how many events from the front of the list can go in one body of at most
// the given number of bytes. Each limit is tried at the exact size and at one byte less, where an
// error in counting brackets or commas would show.
TEST(PushRequest, ABatchIsCutWhereItsBodyWouldPassTheLimit) {
  auto event = json::from_text<NewEvent>(kEvent);
  ASSERT_TRUE(event) << event.error().text();
  std::vector<NewEvent> events(3, *event);
  // The middle event is made larger than its neighbours, so a count worked out from an average or
  // from the first event's size would give wrong cuts.
  events[1].payload = {{"text", std::string(100, 'x')}};
  // Measures the real body of the first n events, so the limits below include the wrapper and the
  // commas between events.
  auto body = [&](std::size_t n) {
    return write_push_body(PushRequest{{events.begin(), events.begin() + n}}).size();
  };
  EXPECT_EQ(events_fitting(events, body(3)), 3u);
  // One byte short of the full body drops the whole third event; an event is never split.
  EXPECT_EQ(events_fitting(events, body(3) - 1), 2u);
  EXPECT_EQ(events_fitting(events, body(2)), 2u);
  EXPECT_EQ(events_fitting(events, body(2) - 1), 1u);
  // The body of the first event alone is 221 bytes: 11 of opening, 208 of event and 2 of closing.
  // It exceeds a limit of 1 and still counts, since a batch of zero events would never move the
  // queue on.
  EXPECT_EQ(events_fitting(events, 1), 1u);  // one event always goes, whatever its size
  // With no events to send, the rule that one event goes does not apply and the count is 0.
  EXPECT_EQ(events_fitting({}, 1), 0u);
}

// Follows a query from its text to the window that is served. Numbers that parse but lie out of
// range are brought into it, while text that is not a number of the member's type is a 400.
TEST(PullQuery, EffectiveWindow) {
  struct Case {
    std::string_view query;
    std::string expected;
  };
  // A missing limit gives 200, 0 becomes 1, and 5000 becomes 1000. `since` is signed, so -7 parses
  // and comes out as 0, whereas the unsigned `limit` refuses the minus sign itself. `%2B9` decodes
  // to `+9`, which a number may start with; a bare `+` decodes to a space, hence the invalid digit
  // in `limit=+5`. 4294967296 is 2^32, one more than 32 bits hold. An unknown name is ignored, but
  // a repeated known one is refused.
  const Case cases[] = {
      {"", "since=0 limit=200"},
      {"since=1432&limit=200", "since=1432 limit=200"},
      {"limit=0", "since=0 limit=1"},
      {"limit=5000", "since=0 limit=1000"},
      {"limit=1000", "since=0 limit=1000"},
      {"since=-7", "since=0 limit=200"},
      {"since=5&limit=7&cursor=5", "since=5 limit=7"},
      {"since=%2B9", "since=9 limit=200"},
      {"limit=-1", "400 Failed to deserialize query string: limit: invalid digit found in string"},
      {"limit=abc", "400 Failed to deserialize query string: limit: invalid digit found in string"},
      {"limit=+5", "400 Failed to deserialize query string: limit: invalid digit found in string"},
      {"limit=", "400 Failed to deserialize query string: limit: cannot parse integer from empty string"},
      {"limit=4294967296",
       "400 Failed to deserialize query string: limit: number too large to fit in target type"},
      {"since=1&since=2", "400 Failed to deserialize query string: duplicate field `since`"},
  };
  for (const auto& c : cases) {
    auto q = http::read_query<PullQuery>(c.query);
    std::string got;
    if (q) {
      // The window is only worked out from a query that parsed; a refusal keeps its status and
      // text instead.
      auto w = pull_window(*q);
      got = "since=" + std::to_string(w.since) + " limit=" + std::to_string(w.limit);
    } else {
      got = std::to_string(q.error().status) + " " + q.error().text;
    }
    EXPECT_EQ(got, c.expected) << c.query;
  }
  // A device names its page size outright, so its pages do not depend on the centre's default.
  EXPECT_EQ(pull_query_string(1432), "since=1432&limit=200");
  // The overload taking the two values apart fills a missing limit with the same default of 200.
  EXPECT_EQ(pull_window(std::int64_t{3}, std::nullopt), (PullWindow{3, 200}));
}

// The members stand in the order the writer uses, and the null payload is written out, so reading
// this text and writing it again must give the same bytes. The tests below rely on that.
constexpr std::string_view kSyncEvent =
    R"({"event_id":"6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d","seq":7,"device_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c",)"
    R"("entity_type":"file","entity_id":"0b7e2c1a-9d3f-4e5a-8b6c-1d2e3f4a5b6c","op":"update","hlc_wall_ms":1,)"
    R"("hlc_counter":0,"payload":null,"created_at":"2026-12-15T08:20:21.125Z"})";

// Replies keep the order their members are declared in, unlike the push body, whose keys are
// sorted.
TEST(Replies, WrittenAndReadBack) {
  EXPECT_EQ(json::to_text(PushResponse{2, 1, 41}), R"({"accepted":2,"duplicates":1,"next_seq":41})");
  EXPECT_EQ(json::to_text(PushResponse{}), R"({"accepted":0,"duplicates":0,"next_seq":0})");

  auto event = json::from_text<SyncEvent>(kSyncEvent);
  ASSERT_TRUE(event) << event.error().text();
  // The time is given as seconds since 1970 and nanoseconds; 1781511621 is 2026-06-15T08:20:21Z.
  PullResponse full{{*event}, 7, true, core::UtcTime{1'781'511'621, 0}};
  // The event's text is expected inside the page unchanged, so a change in how any of its members
  // is written fails here too.
  const std::string full_text = json::to_text(full);
  EXPECT_EQ(full_text, R"({"events":[)" + std::string(kSyncEvent) +
                           R"(],"next_seq":7,"has_more":true,"server_time":"2026-06-15T08:20:21Z"})");
  // A fraction of 120,000,000 ns is written `.120`, with three digits and not `.12`, while a whole
  // second, as in the page above, has no fraction at all.
  PullResponse empty{{}, 0, false, core::UtcTime{1'781'511'621, 120'000'000}};
  EXPECT_EQ(json::to_text(empty),
            R"({"events":[],"next_seq":0,"has_more":false,"server_time":"2026-06-15T08:20:21.120Z"})");

  // Compares texts and not records, which shows that no member is lost or altered on the way
  // through the device's reader.
  auto back = json::from_text<PullResponse>(full_text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(json::to_text(*back), full_text);
}

// Pins the error texts a device gets from a reply it cannot read. A fault inside a member begins
// with the member's name; a fault of the record itself, such as a missing field, has no such
// prefix.
TEST(Replies, DeviceReaderRefusals) {
  auto push_reply = [](std::string_view text) {
    auto r = json::from_text<PushResponse>(text);
    return r ? std::string("ok") : r.error().with_path();
  };
  auto pull_reply = [](std::string_view text) {
    auto r = json::from_text<PullResponse>(text);
    return r ? std::string("ok") : r.error().with_path();
  };
  EXPECT_EQ(push_reply("[1,2,3]"), "ok");
  EXPECT_EQ(push_reply(R"({"accepted":1,"duplicates":0})"), "missing field `next_seq` at line 1 column 29");
  EXPECT_EQ(push_reply("[1,2]"),
            "invalid length 2, expected struct PushResponse with 3 elements at line 1 column 5");
  EXPECT_EQ(push_reply("null"), "invalid type: null, expected struct PushResponse at line 1 column 4");
  // The counts are unsigned, so -1 is a wrong value and not a wrong type.
  EXPECT_EQ(push_reply(R"({"accepted":-1,"duplicates":0,"next_seq":0})"),
            "accepted: invalid value: integer `-1`, expected u32 at line 1 column 14");
  EXPECT_EQ(pull_reply(R"({"events":[],"next_seq":0,"has_more":false,"server_time":"2026-06-15T08:20:21Z"})"),
            "ok");
  // Null does not stand for an empty page: the array must be there even when it has no events.
  EXPECT_EQ(
      pull_reply(R"({"events":null,"next_seq":0,"has_more":false,"server_time":"2026-06-15T08:20:21Z"})"),
      "events: invalid type: null, expected a sequence at line 1 column 14");
  EXPECT_EQ(pull_reply(R"([[],0,false])"),
            "invalid length 3, expected struct PullResponse with 4 elements at line 1 column 12");
  // A number is not taken for a boolean, not even 1.
  EXPECT_EQ(pull_reply(R"({"events":[],"next_seq":0,"has_more":1,"server_time":"2026-06-15T08:20:21Z"})"),
            "has_more: invalid type: integer `1`, expected a boolean at line 1 column 38");
}

}  // namespace
}  // namespace kiv::sync
