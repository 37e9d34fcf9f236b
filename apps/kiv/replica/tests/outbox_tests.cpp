/*
 * Queues events in the outbox table and checks the order in which they are read, how they are
 * removed and how they are set aside. Reading leaves the rows in place; an event goes only when it
 * is removed by id, so a batch can be read again until then. Events set aside stay in the outbox
 * and its count, but are read through a separate function. The tests give events different
 * counters and compare lists of these, which shows content and order together.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "replica/outbox.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

// The wall time is fixed and the ids are fresh, so the counter is what a test recognises an event
// by. The default payload lists z before a and y before b, which makes the sorting of keys visible
// in the stored text.
sync::NewEvent new_event(std::uint32_t counter, json::Value body = js(R"({"z":1,"a":{"y":2,"b":3}})")) {
  sync::NewEvent e;
  e.event_id = core::new_id();
  e.entity_type = "memory_item";
  e.entity_id = core::new_id();
  e.op = sync::EventOp::Update;
  e.hlc_wall_ms = 1700000000000;
  e.hlc_counter = counter;
  e.payload = std::move(body);
  return e;
}

std::vector<std::uint32_t> counters(const std::vector<sync::NewEvent>& events) {
  std::vector<std::uint32_t> out;
  for (const auto& e : events) out.push_back(e.hlc_counter);
  return out;
}

TEST(Outbox, QueuesOnceAndDrainsOldestFirstWithoutRemoving) {
  TempHome home;
  auto db = open_db(home.db());
  EXPECT_TRUE(must(read_outbox(db, 200)).empty());
  EXPECT_EQ(must(count_outbox(db)), 0);

  auto first = new_event(1);
  must(queue_event(db, first));
  // Text and time are joined so that one comparison shows neither was touched by the second
  // queueing.
  const auto stored = text_of_query(db, "SELECT event_json || ' ' || created_at FROM outbox");
  // The copy keeps the event id, so queueing it is a repeat and its different payload is ignored.
  auto changed = first;
  changed.payload = js("{}");
  must(queue_event(db, changed));
  EXPECT_EQ(text_of_query(db, "SELECT event_json || ' ' || created_at FROM outbox"), stored);

  must(queue_event(db, new_event(2)));
  must(queue_event(db, new_event(3)));
  EXPECT_EQ(counters(must(read_outbox(db, 2))), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(must(count_outbox(db)), 3);

  // The stored text is the event's members in order, payload objects with sorted keys.
  EXPECT_EQ(
      text_of_query(db,
                    "SELECT event_json FROM outbox WHERE event_id = '" + first.event_id.to_string() + "'"),
      R"({"event_id":")" + first.event_id.to_string() + R"(","entity_type":"memory_item","entity_id":")" +
          first.entity_id.to_string() +
          R"(","op":"update","hlc_wall_ms":1700000000000,"hlc_counter":1,"payload":{"a":{"b":3,"y":2},"z":1}})");
  const auto drained = must(read_outbox(db, 1)).front();
  EXPECT_EQ(drained.event_id, first.event_id);
  EXPECT_EQ(drained.entity_id, first.entity_id);
  EXPECT_EQ(drained.op, first.op);
  EXPECT_EQ(drained.payload, first.payload);

  // Removing an id twice, or one never queued, succeeds and changes nothing more, so the count
  // falls from 3 to 2.
  must(remove_outbox_event(db, first.event_id));
  must(remove_outbox_event(db, first.event_id));
  must(remove_outbox_event(db, core::new_id()));
  EXPECT_EQ(must(count_outbox(db)), 2);
}

TEST(Outbox, EqualTimesDrainInQueueingOrder) {
  TempHome home;
  auto db = open_db(home.db());
  std::vector<sync::NewEvent> events;
  for (std::uint32_t k = 0; k < 20; ++k) {
    events.push_back(new_event(k));
    must(queue_event(db, events.back()));
  }
  // Gives all rows the same time, so only the order of queueing is left to sort them by.
  exec(db, "UPDATE outbox SET created_at = '2025-03-01T09:30:00+00:00'");
  std::vector<std::uint32_t> expected;
  for (std::uint32_t k = 0; k < 20; ++k) expected.push_back(k);
  EXPECT_EQ(counters(must(read_outbox(db, 200))), expected);
}

TEST(Outbox, ACorruptRowBlocksEveryDrainThatReachesIt) {
  TempHome home;
  auto db = open_db(home.db());
  must(queue_event(db, new_event(1)));
  for (const char* corrupt : {"not json", R"({"event_id":"x"})"}) {
    // Clears the row from the previous round, since the same id is inserted again.
    exec(db, "DELETE FROM outbox WHERE event_id = 'bad'");
    // The time in the year 9999 puts this row behind the good one. A read of 200 reaches it and
    // fails as a whole, while a read of 1 stops before it and succeeds.
    exec(db,
         std::string("INSERT INTO outbox VALUES ('bad', '") + corrupt + "', '9999-01-01T00:00:00+00:00')");
    EXPECT_EQ(failure(read_outbox(db, 200)).rfind("queued event is corrupt; remove it from the outbox: ", 0),
              0u)
        << corrupt;
    EXPECT_EQ(must(read_outbox(db, 1)).size(), 1u);
  }
  // The failed reads removed nothing: the good event and the last corrupt row are both still
  // counted.
  EXPECT_EQ(must(count_outbox(db)), 2);
}

// A delivered batch leaves in one statement, one commit, whatever its size.
TEST(Outbox, ManyEventsLeaveInOneCommit) {
  TempHome home;
  auto db = open_db(home.db());
  std::vector<core::Uuid> ids;
  for (std::uint32_t k = 0; k < 5; ++k) {
    auto e = new_event(k);
    ids.push_back(e.event_id);
    must(queue_event(db, e));
  }
  // The hook is installed after the queueing, so the commits of those five inserts are not
  // counted.
  int commits = 0;
  sqlite3_commit_hook(
      db.handle(),
      [](void* n) {
        ++*static_cast<int*>(n);
        // Zero lets the commit go ahead; any other value would make SQLite roll it back.
        return 0;
      },
      &commits);
  // Three queued ids and one unknown; the unknown one must not stop the others from leaving.
  const std::vector<core::Uuid> gone{ids[0], ids[2], ids[4], core::new_id()};
  must(remove_outbox_events(db, gone));
  // The hook points at a local variable that is destroyed before the connection, so it is taken
  // off once the count is done.
  sqlite3_commit_hook(db.handle(), nullptr, nullptr);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(counters(must(read_outbox(db, 200))), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(must(count_outbox(db)), 2);
  // An empty list is accepted as a removal of nothing.
  must(remove_outbox_events(db, std::vector<core::Uuid>{}));
}

// An event set aside is kept but left out of the batches; set aside again it goes behind the others;
// it leaves with its outbox row.
TEST(Outbox, EventsSetAsideWaitApartUntilTheyLeave) {
  TempHome home;
  auto db = open_db(home.db());
  std::vector<sync::NewEvent> events;
  for (std::uint32_t k = 0; k < 4; ++k) {
    events.push_back(new_event(k));
    must(queue_event(db, events.back()));
  }
  EXPECT_EQ(must(read_set_aside_summary(db)).count, 0);
  EXPECT_FALSE(must(read_set_aside_summary(db)).last_reason);

  must(set_event_aside(db, events[1].event_id, "too far ahead (invalid_input)"));
  must(set_event_aside(db, events[2].event_id, "too large (payload_too_large)"));
  must(set_event_aside(db, core::new_id(), "not queued"));  // left alone
  EXPECT_EQ(counters(must(read_outbox(db, 200))), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(counters(must(read_set_aside(db, 200))), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(counters(must(read_set_aside(db, 1))), (std::vector<std::uint32_t>{1}));
  auto summary = must(read_set_aside_summary(db));
  EXPECT_EQ(summary.count, 2);
  // The summary gives the reason of the event set aside last, not of the first in line.
  EXPECT_EQ(summary.last_reason, "too large (payload_too_large)");
  EXPECT_EQ(must(count_outbox(db)), 4);

  // Event 1 was ahead of event 2. Set aside again, it moves behind it and its reason is replaced.
  must(set_event_aside(db, events[1].event_id, "still too far ahead (invalid_input)"));
  EXPECT_EQ(counters(must(read_set_aside(db, 200))), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(must(read_set_aside_summary(db)).last_reason, "still too far ahead (invalid_input)");

  must(remove_outbox_events(db, std::vector<core::Uuid>{events[1].event_id, events[2].event_id}));
  EXPECT_EQ(must(read_set_aside_summary(db)).count, 0);
  // Checks the table itself, so that no set-aside row outlives the outbox row it belongs to.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox_aside"), 0);
  EXPECT_EQ(must(count_outbox(db)), 2);
}

}  // namespace
}  // namespace kiv::replica::test
