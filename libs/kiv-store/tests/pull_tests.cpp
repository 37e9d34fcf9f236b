// A pull writes each stored event once, straight from its row: the bytes of the reply and of the live
// channel's events frame are those of the records read the long way (the payload read into a value
// and written again), over fixed and seeded random payloads. KIV_TEST_SEED repeats a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "content_fixture.hpp"
#include "json/api.hpp"
#include "kiv-store/columns.hpp"
#include "kiv-store/sync_engine.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/frames.hpp"
#include "kiv-sync/pulled.hpp"

using namespace kiv;

namespace {

// Random JSON texts of the kinds devices send: nested members with keys of every length, texts with
// quotes, escapes, control characters and characters beyond ASCII, integers of every size, fractions.
class RandomJson {
 public:
  explicit RandomJson(std::uint64_t seed) : rng_(seed) {}

  json::Value value(int depth) {
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        return static_cast<std::int64_t>(rng_()) >> pick(64);
      case 3:
        return rng_();  // above the signed range half of the time
      case 4:
        return std::ldexp(static_cast<double>(rng_() % 1000000) - 500000, static_cast<int>(pick(80)) - 40);
      case 5:
        return text();
      case 6: {
        json::Value a = json::Value::array();
        for (std::size_t n = pick(4); n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default:
        return object(depth + 1);
    }
  }
  json::Value object(int depth) {
    json::Value o = json::Value::object();
    for (std::size_t n = pick(6); n > 0; --n) o[text()] = value(depth);
    return o;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  std::string text() {
    static const std::vector<std::string> pieces = {"a",  "Z",    "key",  "conversation_id",
                                                    "\"", "\\",   "/",    "\n",
                                                    "\t", "\x01", "\x1f", "\x7f",
                                                    "é",  "日本", "🙂",   " ",
                                                    "0",  "_"};
    std::string out;
    for (std::size_t n = pick(6); n > 0; --n) out += pieces[pick(pieces.size())];
    return out;
  }
  std::mt19937_64 rng_;
};

class PullTest : public store::test::SessionTest {
 protected:
  void store_event(const std::string& payload_text, std::int64_t n) {
    pqxx::nontransaction t(*conn);
    t.exec_params(
        "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
        "hlc_wall_ms, "
        "hlc_counter) VALUES ($1, $2, $3, 'task', $4, 'update', $5::jsonb, $6, 7)",
        core::new_id().to_string(), user_text, laptop_text, core::new_id().to_string(), payload_text, n);
  }

  // The page as the records of sync give it: every row read whole, its payload read into a value.
  std::vector<sync::SyncEvent> read_the_long_way(std::int64_t since, std::int64_t limit) {
    pqxx::nontransaction t(*conn);
    auto rows = t.exec_params(
        "SELECT seq, event_id, device_id, entity_type, entity_id, op, payload, hlc_wall_ms, hlc_counter, "
        "created_at "
        "FROM sync_events WHERE user_id = $1 AND seq > $2 ORDER BY seq ASC LIMIT $3",
        user_text, since, limit);
    std::vector<sync::SyncEvent> out;
    for (const auto& r : rows) {
      out.push_back(sync::SyncEvent{
          store::read_uuid(r[1]), r[0].as<std::int64_t>(), store::read_uuid(r[2]), store::read_text(r[3]),
          store::read_uuid(r[4]), *json::enum_parse<sync::EventOp>(store::read_text(r[5])),
          r[7].as<std::int64_t>(), static_cast<std::uint32_t>(r[8].as<std::int32_t>()),
          store::read_json(r[6]), store::read_time(r[9])});
    }
    return out;
  }

  // Pulls from `since` as the route does and checks every written form against the long way.
  void expect_same_bytes(std::int64_t since, std::uint32_t limit) {
    store::test::EngineCalls calls(url);
    auto pulled = calls.pull(session.token_hash, since, limit);
    ASSERT_TRUE(pulled) << pulled.error().text();
    auto expected = read_the_long_way(since, limit);
    auto& page = *pulled;
    ASSERT_EQ(page.count, expected.size());
    ASSERT_EQ(page.events.text, json::to_text(expected));

    const auto now = core::now_utc();
    EXPECT_EQ(json::to_text(sync::PulledPage{page.events, page.next_seq, page.has_more, now}),
              json::to_text(sync::PullResponse{expected, page.next_seq, page.has_more, now}));
    sync::PulledEventsFrame frame = sync::PulledEvents{page.events, page.next_seq};
    sync::ServerFrame long_frame = sync::ServerEvents{expected, page.next_seq};
    EXPECT_EQ(json::to_text(frame), json::to_text(long_frame));
  }
};

}  // namespace

TEST_F(PullTest, WrittenEventsAreByteForByteThoseOfTheRecords) {
  const std::vector<std::string> fixed = {
      R"({})",
      R"([])",
      R"(null)",
      R"({"role": "user", "content": "hello", "conversation_id": "b2a1c3d4-0000-4000-8000-000000000000"})",
      R"({"b": 1, "a": {"dd": [1, -2, 3], "c": null, "ccc": true}, "aa": false})",
      R"({"text": "quote \" backslash \\ slash / tab \t line \n ctl \u0001 \u001f del )"
      "\x7f"
      R"( é 日本 🙂"})",
      R"({"é": 1, "e": 2, "z": 3, "日本": 4, "🙂": 5, "": 6})",
      R"({"a\"b": 1, "a": 2})",
      R"({"n": [0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616]})",
      R"({"f": [1.0, 1.5, -0.0, 0.1, 1e100, 1.5e-7, 123456789012345678901234567890]})",
      "{\"deep\": " + std::string(70, '[') + "1" + std::string(70, ']') + "}",
  };
  std::int64_t n = 0;
  for (const auto& text : fixed) store_event(text, ++n);

  const auto seed = store::test::test_seed("pull payload");
  RandomJson random(seed);
  for (int i = 0; i < 400; ++i) store_event(json::to_text(random.object(0)), ++n);

  expect_same_bytes(0, 1000);
  expect_same_bytes(5, 3);
}

// The pull runs with settings of its own (its kept plan, a commit that does not wait for the disk); they
// end with it, so no later statement on its connection, a push's commit least of all, runs with them.
TEST_F(PullTest, APullLeavesTheConnectionsSettingsAsTheyWere) {
  for (std::int64_t n = 1; n <= 3; ++n) store_event("{}", n);
  store::test::EngineCalls calls(url);
  auto settings = [&] {
    return calls.on_connection([](pqxx::connection& c) {
      pqxx::nontransaction t(c);
      return t.exec("SHOW plan_cache_mode")[0][0].as<std::string>() + " " +
             t.exec("SHOW synchronous_commit")[0][0].as<std::string>();
    });
  };
  const auto before = settings();
  ASSERT_TRUE(before);
  for (int round = 0; round < 2; ++round) {
    auto pulled = calls.pull(session.token_hash, round, 2);
    ASSERT_TRUE(pulled) << pulled.error().text();
    EXPECT_EQ(pulled->count, 2u);
    EXPECT_EQ(settings(), before);
  }
}

// The pull moves the cursor as the route's pull must: to the page's last seq with the pull time, never
// backwards, the time kept for an empty page, not at all for a page holding an op the log does not
// admit nor without a live session.
TEST_F(PullTest, APullMovesTheCursorByItsRules) {
  for (std::int64_t n = 1; n <= 4; ++n) store_event("{}", n);
  const auto seqs = exec("SELECT seq FROM sync_events ORDER BY seq");
  auto seq = [&](int k) { return seqs[k][0].as<std::int64_t>(); };
  store::test::EngineCalls calls(url);
  auto pull = [&](std::int64_t since, std::uint32_t limit) {
    return calls.pull(session.token_hash, since, limit);
  };
  auto cursor = [&] {
    return value(
        "SELECT last_seq || ' ' || (last_pull_at IS NOT NULL) FROM sync_cursors WHERE device_id = '" +
        laptop_text + "'");
  };

  auto first = pull(0, 2);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->count, 2u);
  EXPECT_EQ(cursor(), std::to_string(seq(1)) + " true");

  exec("UPDATE sync_cursors SET last_pull_at = NULL");
  auto behind = pull(0, 1);  // a page below the cursor leaves it where it is
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->count, 1u);
  EXPECT_EQ(cursor(), std::to_string(seq(1)) + " true");

  exec("UPDATE sync_cursors SET last_pull_at = NULL");
  auto empty = pull(seq(3) + 10, 5);  // an empty page moves it to since, without a pull time
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0u);
  EXPECT_EQ(empty->next_seq, seq(3) + 10);
  EXPECT_EQ(cursor(), std::to_string(seq(3) + 10) + " false");

  // An op the log does not admit, stored past the rule that keeps it out: the page is refused and the
  // cursor stays.
  exec("UPDATE sync_cursors SET last_seq = 0");
  exec("ALTER TABLE sync_events DROP CONSTRAINT sync_events_op_check");
  exec("UPDATE sync_events SET op = 'upsert' WHERE seq = " + std::to_string(seq(2)));
  auto refused = pull(0, 10);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().refusal());
  EXPECT_EQ(refused.error().text(), "invalid input: unknown op: upsert");
  EXPECT_EQ(cursor(), "0 false");
  auto before_it = pull(0, 2);  // a page without it moves the cursor
  ASSERT_TRUE(before_it);
  EXPECT_EQ(cursor(), std::to_string(seq(1)) + " true");

  store::TokenHash nobody{};
  nobody.fill(0xcd);  // no live session: no page, no cursor row of its own
  auto none = calls.pull(nobody, 0, 10);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().no_session());
  EXPECT_EQ(count("sync_cursors"), "1");
}

// The live channel's read back ends at the engine's page budget of payloads as a pull page does (the
// first event always in it), within its count, and the next read follows on.
TEST_F(PullTest, LiveFramesReadBackEndAtThePageBudget) {
  const std::string big = R"({"a": ")" + std::string(100'000, 'x') + R"("})";
  for (std::int64_t n = 1; n <= 5; ++n) store_event(big, n);
  store::SyncEngine engine;
  engine.max_page_bytes = 250'000;
  auto seqs = [](const store::Outcome<std::vector<store::LiveEventFrame>>& frames) {
    std::vector<std::int64_t> out;
    if (frames)
      for (const auto& f : *frames) out.push_back(f.seq);
    return out;
  };
  const auto first_seq = std::stoll(value("SELECT min(seq) FROM sync_events"));
  auto s = [&](std::int64_t k) { return first_seq + k; };
  auto first = engine.live_frames(tx(), user, 0, s(10), 256);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(seqs(first), (std::vector<std::int64_t>{s(0), s(1), s(2)}));
  EXPECT_EQ(seqs(engine.live_frames(tx(), user, s(2), s(10), 256)), (std::vector<std::int64_t>{s(3), s(4)}));
  EXPECT_EQ(seqs(engine.live_frames(tx(), user, 0, s(10), 2)), (std::vector<std::int64_t>{s(0), s(1)}));
  engine.max_page_bytes = 1;
  EXPECT_EQ(seqs(engine.live_frames(tx(), user, s(1), s(10), 256)), (std::vector<std::int64_t>{s(2)}));
}
