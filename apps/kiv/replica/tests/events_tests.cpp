#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kiv-core/version.hpp"
#include "kiv-sync/bodies.hpp"
#include "replica/events.hpp"
#include "replica/memory.hpp"
#include "replica/not_applied.hpp"
#include "replica/rows.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

json::Value message_body(const core::Uuid& conversation, std::string content) {
  sync::MessagePayload p;
  p.conversation_id = conversation;
  p.content = std::move(content);
  return payload(p);
}

TEST(ReplicatedEvents, ABatchIsStoredOncePerEventAndMergedIntoTheClock) {
  TempHome home;
  auto db = open_db(home.db());
  const auto device = core::new_id();
  const auto conversation = core::new_id();
  // Ahead of this device's clock, within what the centre takes.
  const std::int64_t ahead = core::now_ms() + 3'600'000;
  std::vector<sync::SyncEvent> batch = {
      sync_event(5, device, "message", core::new_id(), sync::EventOp::Create,
                 message_body(conversation, "one"), ahead, 1),
      sync_event(9, device, "message", core::new_id(), sync::EventOp::Signal, js("null"), ahead, 7),
      sync_event(7, device, "Message", core::new_id(), sync::EventOp::Create, js(R"({"x":1})"), ahead, 2),
      sync_event(8, device, "task", core::new_id(), sync::EventOp::Update, js(R"({"b":1,"a":[1,2]})"), ahead,
                 3),
  };
  must(apply_remote_events(db, batch));
  EXPECT_EQ(get_meta(db, meta_key::kHlc), std::to_string(ahead) + ".10");
  EXPECT_EQ(must(count_events(db)), 4);
  // Only the message event reached a table; the signal, the odd spelling and the task did not.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages"), 1);

  must(apply_remote_events(db, batch));
  EXPECT_EQ(must(count_events(db)), 4);
  EXPECT_EQ(get_meta(db, meta_key::kHlc), std::to_string(ahead) + ".14");

  auto listed = must(list_events(db, 2));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].seq, 9);
  EXPECT_EQ(listed[0].op, "signal");
  EXPECT_EQ(listed[1].seq, 8);
  EXPECT_EQ(listed[1].entity_type, "task");
  EXPECT_EQ(listed[1].event_id, batch[3].event_id);
  EXPECT_EQ(listed[1].device_id, device);
  EXPECT_EQ(listed[1].hlc_counter, 3);
  EXPECT_EQ(json::to_text(listed[1].payload), R"({"a":[1,2],"b":1})");
  EXPECT_EQ(listed[1].created_at, at("2025-03-01T09:30:00.250Z"));
  EXPECT_EQ(text_of_query(db, "SELECT created_at || ' ' || payload FROM events WHERE seq = 8"),
            R"(2025-03-01T09:30:00.250+00:00 {"a":[1,2],"b":1})");
}

// An event the log holds already (its id at its seq) is met again by a second puller, a live frame or a
// pull from a lowered cursor: its row and what it materialised stay as they are, so an older title never
// comes back over a newer one. Its id at another seq (a log numbered again) or another event at its seq
// replaces the row and is applied, as a new event is.
TEST(ReplicatedEvents, AnEventTheLogHoldsIsNeverAppliedAgain) {
  TempHome home;
  auto db = open_db(home.db());
  const auto device = core::new_id();
  const auto conversation = core::new_id();
  auto rename = [&](std::int64_t seq, const char* title) {
    return sync_event(seq, device, "conversation", conversation, sync::EventOp::Update,
                      js(fmt::format(R"({{"title":"{}"}})", title)));
  };
  auto title = [&] { return text_of_query(db, "SELECT title FROM conversations"); };
  const auto one = rename(1, "one");
  must(apply_remote_events(db, std::vector<sync::SyncEvent>{one, rename(2, "two")}));
  ASSERT_EQ(title(), "two");

  auto changed = one;
  changed.payload = js(R"({"title":"changed"})");
  for (const auto& again : {one, changed}) {
    must(apply_remote_events(db, std::span<const sync::SyncEvent>(&again, 1)));
    EXPECT_EQ(title(), "two");
  }
  EXPECT_EQ(text_of_query(db, "SELECT payload FROM events WHERE seq = 1"), R"({"title":"one"})");
  EXPECT_EQ(must(count_events(db)), 2);

  auto renumbered = one;
  renumbered.seq = 3;
  must(apply_remote_events(db, std::span<const sync::SyncEvent>(&renumbered, 1)));
  EXPECT_EQ(title(), "one");
  EXPECT_EQ(text_of_query(db, "SELECT group_concat(seq) FROM (SELECT seq FROM events ORDER BY seq)"), "2,3");
  const auto other = rename(2, "other");
  must(apply_remote_events(db, std::span<const sync::SyncEvent>(&other, 1)));
  EXPECT_EQ(title(), "other");
  EXPECT_EQ(must(count_events(db)), 2);
}

// Events read from a pulled text store their payloads as the writer writes them, whether the text was
// compact already, spaced and out of order, or too unusual to be copied.
TEST(ReplicatedEvents, APulledPayloadIsStoredInTheWritersForm) {
  TempHome home;
  auto db = open_db(home.db());
  const auto device = core::new_id();
  const std::string_view payloads[] = {
      R"({"a":[1,2],"b":"x"})",
      R"( { "b" : "x", "a" : [ 1, 2 ] } )",
      R"({"b":"\u0078","n":12345678901234567890,"a":[1,2]})",
  };
  sync::PullResponse sent;
  for (std::size_t i = 0; i < std::size(payloads); ++i) {
    sent.events.push_back(sync_event(static_cast<std::int64_t>(i) + 1, device, "task", core::new_id(),
                                     sync::EventOp::Update, js("null"), 1'700'000'000'000, 0));
  }
  // The page as the centre writes it, each payload spelt as above.
  std::string text = json::to_text(sent);
  for (auto spelt : payloads) {
    const std::string_view null_payload = R"("payload":null)";
    const auto at = text.find(null_payload);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, null_payload.size(), "\"payload\":" + std::string(spelt));
  }
  auto page = json::from_text<sync::PullResponse>(text);
  ASSERT_TRUE(page.has_value()) << page.error().text();
  // The first two are copied as read; the third is written from its value.
  EXPECT_FALSE(page->events[0].payload.kept_text().empty());
  EXPECT_FALSE(page->events[1].payload.kept_text().empty());
  EXPECT_TRUE(page->events[2].payload.kept_text().empty());
  must(apply_remote_events(db, page->events));
  for (std::size_t i = 0; i < std::size(payloads); ++i) {
    EXPECT_EQ(text_of_query(db, fmt::format("SELECT payload FROM events WHERE seq = {}", i + 1)),
              json::to_text(*json::parse_value(payloads[i])))
        << payloads[i];
  }
}

// An event the replica cannot apply for what it holds is kept in the log as not applied, with the
// branch's reason; the batch goes on, the cursor passes it and the clock takes its stamp.
TEST(ReplicatedEvents, EventsThatCannotBeAppliedAreKeptAsNotAppliedAndPassed) {
  const std::int64_t ahead = 9'000'000'000'000;
  auto conversation = [&](std::int64_t seq, int counter, const char* title) {
    return sync_event(seq, core::new_id(), "conversation", core::new_id(), sync::EventOp::Create,
                      js(fmt::format(R"({{"title":"{}"}})", title)), ahead, counter);
  };
  auto unfit = [&](std::int64_t seq, int counter) {
    return sync_event(seq, core::new_id(), "memory_item", core::new_id(), sync::EventOp::Create,
                      js(R"({"kind":"fact"})"), ahead, counter);
  };
  struct Case {
    std::vector<int> unfit;  // places in the batch of five
  };
  for (const Case& c : std::vector<Case>{{{0}}, {{2}}, {{4}}, {{1, 2}}, {{0, 2, 4}}, {{0, 1, 2, 3, 4}}}) {
    SCOPED_TRACE(::testing::PrintToString(c.unfit));
    TempHome home;
    auto db = open_db(home.db());
    must(save_cursor(db, 10));
    must(save_hlc(db, 42, 1));
    std::vector<sync::SyncEvent> batch;
    for (int i = 0; i < 5; ++i) {
      const bool bad = std::find(c.unfit.begin(), c.unfit.end(), i) != c.unfit.end();
      batch.push_back(bad ? unfit(11 + i, i) : conversation(11 + i, i, "t"));
    }
    auto applied =
        must(apply_remote_events(db, batch, [](std::int64_t, std::span<const sync::SyncEvent> done) {
          return std::optional<std::int64_t>(done.back().seq);
        }));
    ASSERT_EQ(applied.not_applied.size(), c.unfit.size());
    for (std::size_t k = 0; k < c.unfit.size(); ++k) {
      EXPECT_EQ(applied.not_applied[k].seq, 11 + c.unfit[k]);
      EXPECT_EQ(applied.not_applied[k].event_id, batch[static_cast<std::size_t>(c.unfit[k])].event_id);
      EXPECT_EQ(applied.not_applied[k].reason.rfind("replicated memory has an invalid payload: ", 0), 0u);
    }
    EXPECT_EQ(must(count_events(db)), 5);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM events"), 5);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM conversations"),
              static_cast<std::int64_t>(5 - c.unfit.size()));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM memory_items"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM events_not_applied"),
              static_cast<std::int64_t>(c.unfit.size()));
    EXPECT_EQ(must(load_cursor(db)), 15);
    EXPECT_EQ(get_meta(db, meta_key::kHlc), "9000000000000.5");
    auto summary = must(read_not_applied_summary(db));
    EXPECT_EQ(summary.count, static_cast<std::int64_t>(c.unfit.size()));
    EXPECT_EQ(summary.last_reason.value_or("").rfind("replicated memory has an invalid payload: ", 0), 0u);
    EXPECT_FALSE(db.in_transaction());

    // Met again (a pull from an earlier cursor), each is noted once.
    must(apply_remote_events(db, batch));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM events_not_applied"),
              static_cast<std::int64_t>(c.unfit.size()));
  }
}

TEST(ReplicatedEvents, EachBranchNamesThePayloadItCannotRead) {
  TempHome home;
  auto db = open_db(home.db());
  const auto device = core::new_id();
  struct Case {
    std::string type;
    std::string body;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"message", "{}", "replicated message has an invalid payload"},
           {"conversation", R"({"title":5})", "replicated conversation has an invalid payload"},
           {"memory_item", R"({"kind":"fact"})", "replicated memory has an invalid payload"},
           {"memory_conflict", "{}", "replicated conflict resolution has an invalid payload"},
           {"file", "null", "replicated file has an invalid payload"},
           {"file_chunk", "[]", "replicated file chunk has an invalid payload"},
       }) {
    auto event = sync_event(10, device, c.type, core::new_id(), sync::EventOp::Create, js(c.body));
    EXPECT_EQ(failure(materialise_event(db, event)).rfind(c.message + ": ", 0), 0u) << c.type;
  }
}

// An event kept as not applied is tried again by a build of another version, which may apply it (here
// one noted by an earlier build that took a missing table for the event's fault): applied, it leaves the
// notes; still refused, it is noted again under this version with the new reason, and not tried again.
TEST(ReplicatedEvents, EventsNotAppliedAreTriedAgainByAnotherVersion) {
  TempHome home;
  auto db = open_db(home.db());
  const auto device = core::new_id();
  const auto renamed =
      sync_event(3, device, "conversation", core::new_id(), sync::EventOp::Update, js(R"({"title":"kept"})"));
  const auto unfit =
      sync_event(4, device, "memory_item", core::new_id(), sync::EventOp::Create, js(R"({"kind":"fact"})"));
  must(apply_remote_events(db, std::vector<sync::SyncEvent>{renamed, unfit}));
  auto note_earlier = [&] {
    exec(db, "DELETE FROM conversations");
    exec(db,
         "INSERT OR REPLACE INTO events_not_applied (event_id, seq, reason, noted_at, version) VALUES ('" +
             renamed.event_id.to_string() + "', 3, 'no such table: conversations', 'then', '0.0.1')");
  };
  note_earlier();
  exec(db, "INSERT INTO events_not_applied VALUES ('gone', 9, 'r', 'then', '0.0.1')");
  auto notes = [&] {
    return text_of_query(db,
                         "SELECT group_concat(seq || ':' || version, ' ') FROM (SELECT seq, version FROM "
                         "events_not_applied ORDER BY seq)")
        .value_or("");
  };
  const std::string now(core::kVersion);
  ASSERT_EQ(notes(), "3:0.0.1 4:" + now + " 9:0.0.1");

  auto again = must(retry_not_applied(db));
  ASSERT_EQ(again.applied.size(), 1u);
  EXPECT_EQ(again.applied[0].seq, 3);
  EXPECT_EQ(again.applied[0].event_id, renamed.event_id);
  EXPECT_TRUE(again.still.empty());
  EXPECT_EQ(text_of_query(db, "SELECT title FROM conversations"), "kept");
  // The note whose event the log no longer holds is only marked as seen by this version.
  EXPECT_EQ(notes(), "4:" + now + " 9:" + now);
  EXPECT_TRUE(must(retry_not_applied(db)).applied.empty());

  auto newer = must(retry_not_applied(db, "99.0.0"));
  EXPECT_TRUE(newer.applied.empty());
  ASSERT_EQ(newer.still.size(), 1u);
  EXPECT_EQ(newer.still[0].seq, 4);
  EXPECT_EQ(newer.still[0].reason.rfind("replicated memory has an invalid payload: ", 0), 0u);
  EXPECT_EQ(notes(), "4:99.0.0 9:99.0.0");
  EXPECT_EQ(must(read_not_applied_summary(db)).count, 2);

  // A fault of the replica fails the whole and leaves every note as it was.
  note_earlier();
  exec(db, "DROP TABLE conversations");
  auto failed = retry_not_applied(db);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().store_fault());
  EXPECT_EQ(notes(), "3:0.0.1 4:99.0.0 9:99.0.0");
  EXPECT_FALSE(db.in_transaction());
}

// A fault of the replica itself (here a full disk) stops the batch, several pull pages long: nothing of
// the failing event is kept, the events before it commit with the cursor given for them, their rows
// counted, and the clock merged with their stamps only, since they are not applied again.
// Tried again, an event passed by a later event of its entity that was applied would undo it: it stays
// noted with why, and the later event's work stays.
TEST(ReplicatedEvents, AnEventTriedAgainNeverUndoesALaterOneOfItsEntity) {
  TempHome home;
  auto db = open_db(home.db());
  const auto device = core::new_id();
  const auto conversation = core::new_id();
  const auto first =
      sync_event(3, device, "conversation", conversation, sync::EventOp::Update, js(R"({"title":"one"})"));
  const auto second =
      sync_event(4, device, "conversation", conversation, sync::EventOp::Update, js(R"({"title":"two"})"));
  must(apply_remote_events(db, std::vector<sync::SyncEvent>{first, second}));
  exec(db, "INSERT INTO events_not_applied (event_id, seq, reason, noted_at, version) VALUES ('" +
               first.event_id.to_string() + "', 3, 'no such table: conversations', 'then', '0.0.1')");

  auto again = must(retry_not_applied(db));
  EXPECT_TRUE(again.applied.empty());
  ASSERT_EQ(again.still.size(), 1u);
  EXPECT_EQ(again.still[0].reason, "passed by event 4 of the same entity, applied before it");
  EXPECT_EQ(text_of_query(db, "SELECT title FROM conversations"), "two");
  EXPECT_EQ(must(read_not_applied_summary(db)).count, 1);
}

TEST(ReplicatedEvents, AFaultOfTheReplicaKeepsTheEventsBeforeItWithTheirCursor) {
  constexpr int kEvents = 600;  // three pages of 200
  struct Case {
    int failing;  // the failing event's place in the batch, -1 for none
    std::int64_t cursor;
    std::string clock;
  };
  const std::int64_t ahead = 9'000'000'000'000;
  for (const Case& c : std::vector<Case>{{0, 10, "42.1"},
                                         {1, 11, "9000000000000.1"},
                                         {250, 260, "9000000000000.250"},
                                         {kEvents - 1, 10 + kEvents - 1, "9000000000000.599"},
                                         {-1, 10 + kEvents, "9000000000000.600"}}) {
    SCOPED_TRACE(c.failing);
    TempHome home;
    auto db = open_db(home.db());
    must(save_cursor(db, 10));
    must(save_hlc(db, 42, 1));
    fail_conversations_titled(db, "full");
    const auto device = core::new_id();
    std::vector<sync::SyncEvent> batch;
    for (int i = 0; i < kEvents; ++i) {
      batch.push_back(sync_event(11 + i, device, "conversation", core::new_id(), sync::EventOp::Create,
                                 js(i == c.failing ? R"({"title":"full"})" : R"({"title":"t"})"), ahead, i));
    }
    // An event the replica cannot apply before the fault changes nothing of the rule.
    if (c.failing != 0)
      batch[0] = sync_event(11, device, "memory_item", core::new_id(), sync::EventOp::Create,
                            js(R"({"kind":"fact"})"), ahead, 0);
    std::int64_t seen_saved = -1;
    std::size_t seen_applied = 9999;
    auto applied = apply_remote_events(
        db, batch,
        [&](std::int64_t saved, std::span<const sync::SyncEvent> done) -> std::optional<std::int64_t> {
          seen_saved = saved;
          seen_applied = done.size();
          if (done.empty()) return std::nullopt;
          return done.back().seq;
        });
    const std::size_t kept = c.failing < 0 ? kEvents : c.failing;
    if (c.failing < 0) {
      EXPECT_TRUE(applied) << failure(applied);
    } else {
      EXPECT_NE(failure(applied).find("database or disk is full"), std::string::npos) << failure(applied);
      EXPECT_TRUE(applied.error().store_fault());
    }
    EXPECT_EQ(seen_saved, 10);
    EXPECT_EQ(seen_applied, kept);
    EXPECT_EQ(must(count_events(db)), static_cast<std::int64_t>(kept));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM events"), static_cast<std::int64_t>(kept));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM conversations"),
              static_cast<std::int64_t>(kept > 0 ? kept - 1 : 0));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM events_not_applied"), c.failing != 0 ? 1 : 0);
    EXPECT_EQ(must(load_cursor(db)), c.cursor);
    EXPECT_EQ(get_meta(db, meta_key::kHlc), c.clock);
    EXPECT_FALSE(db.in_transaction());
  }
}

// Whatever SQLite or its wrapper refuses is a fault of the replica (a defect, a schema that drifted), not
// of the event: the batch stops before it, as for a full disk, and nothing of it is kept as not applied.
// Only what the event brings (here a payload that does not read) is passed as not applied.
TEST(ReplicatedEvents, AnErrorOfTheDatabaseIsAFaultOfTheReplicaNeverOfTheEvent) {
  const auto device = core::new_id();
  const auto memory = core::new_id();
  struct Case {
    std::string what;
    std::string breakage;  // run on the replica before the batch
    sync::SyncEvent faulting;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a missing table", "DROP TABLE conversations",
       sync_event(13, device, "conversation", core::new_id(), sync::EventOp::Create, js(R"({"title":"t"})")),
       "no such table: conversations"},
      {"a missing column", "ALTER TABLE messages DROP COLUMN client_time",
       sync_event(13, device, "message", core::new_id(), sync::EventOp::Create,
                  message_body(core::new_id(), "hello")),
       "no column named client_time"},
      {"a stored row its reader refuses",
       "INSERT INTO memory_items (id, kind, key, current_version, value_json, created_at, updated_at) "
       "VALUES ('" +
           memory.to_string() + "', 'bogus', 'k', 1, '1', 'x', 'x')",
       sync_event(13, device, "memory_item", memory, sync::EventOp::Update,
                  payload(memory_payload("fact", "k", js("2")))),
       "Conversion error from type Text at index: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    auto db = open_db(home.db());
    must(save_cursor(db, 10));
    exec(db, c.breakage);
    const std::vector<sync::SyncEvent> batch = {
        sync_event(11, device, "task", core::new_id(), sync::EventOp::Update, js("{}")),
        sync_event(12, device, "memory_item", core::new_id(), sync::EventOp::Create,
                   js(R"({"kind":"fact"})")),
        c.faulting,
        sync_event(14, device, "task", core::new_id(), sync::EventOp::Update, js("{}")),
    };
    auto applied = apply_remote_events(db, batch, [](std::int64_t, std::span<const sync::SyncEvent> done) {
      return done.empty() ? std::nullopt : std::optional<std::int64_t>(done.back().seq);
    });
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().store_fault());
    EXPECT_NE(failure(applied).find(c.error), std::string::npos) << failure(applied);
    EXPECT_EQ(must(count_events(db)), 2);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM events WHERE seq = 13"), 0);
    EXPECT_EQ(text_of_query(db, "SELECT group_concat(seq) FROM events_not_applied"), "12");
    EXPECT_EQ(must(load_cursor(db)), 12);
    EXPECT_FALSE(db.in_transaction());
  }
}

TEST(ReplicatedEvents, LocalEventsStayOutOfTheLogUntilTheCentreNumbersThem) {
  TempHome home;
  Device device{home.db()};
  const auto memory = core::new_id();
  auto made = device.record("memory_item", memory, sync::EventOp::Create,
                            payload(memory_payload("fact", "x", js("1"))));
  auto db = device.connect();
  EXPECT_EQ(must(get_memory(db, memory))->seq, 0);
  EXPECT_TRUE(must(list_events(db, 500)).empty());

  auto back = sync_event(42, device.device_id, "memory_item", memory, sync::EventOp::Create, made.payload,
                         made.hlc_wall_ms, made.hlc_counter);
  back.event_id = made.event_id;
  must(apply_remote_events(db, std::span<const sync::SyncEvent>(&back, 1)));
  auto listed = must(list_events(db, 500));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].seq, 42);
  // Already applied locally: the centre's copy changes nothing of the memory.
  EXPECT_EQ(must(get_memory(db, memory))->current_version, 1);
}

TEST(ReplicatedEvents, RowReaders) {
  TempHome home;
  auto db = open_db(home.db());
  must(apply_remote_events(db, {}));
  exec(db,
       "INSERT INTO events VALUES (1, '6F1C0B4E-2A52-4C4B-9A3E-0D6A1F2B3C4D', "
       "'{0b9c8d7e-6f5a-4b3c-8d2e-1f0a9b8c7d6e}', 't', 'urn:uuid:0b9c8d7e-6f5a-4b3c-8d2e-1f0a9b8c7d6e', "
       "'create', 1, 2, "
       "'{}', '2025-03-01T10:30:00+01:00')");
  auto listed = must(list_events(db, 10));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].event_id.to_string(), "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d");
  EXPECT_EQ(listed[0].device_id, listed[0].entity_id);
  EXPECT_EQ(listed[0].created_at, at("2025-03-01T09:30:00Z"));

  exec(db, "UPDATE events SET created_at = 'yesterday'");
  EXPECT_EQ(failure(list_events(db, 10)),
            "could not read replicated events: Conversion error from type Text at index: 9, "
            "input contains invalid characters");
  exec(db, "UPDATE events SET created_at = '2025-03-01T10:30:00+01:00', payload = 'nope'");
  EXPECT_EQ(failure(list_events(db, 10))
                .rfind("could not read replicated events: Conversion error from type Text at index: 8", 0),
            0u);
  exec(db, "UPDATE events SET payload = '{}', device_id = 'xyz'");
  EXPECT_EQ(failure(list_events(db, 10))
                .rfind("could not read replicated events: Conversion error from type Text at index: 2", 0),
            0u);

  const auto before = core::now_utc();
  EXPECT_GE(row_datetime(std::optional<std::string>("not a time")), before);
  EXPECT_GE(row_datetime(std::nullopt), before);
  EXPECT_EQ(row_datetime(std::optional<std::string>("2025-03-01 10:30:00-01:00")),
            at("2025-03-01T11:30:00Z"));
}

}  // namespace
}  // namespace kiv::replica::test
