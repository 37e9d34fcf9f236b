// A catch-up with the bulk indexes set aside: the reads they served answer the same without them, and
// built again the replica has the schema of one that kept them all along.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "replica/bulk_indexes.hpp"
#include "replica/messages.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

std::vector<std::string> column_rows(sqlite::Connection& db, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error("probe failed: " + std::string(sql));
  while (*stmt->step() == sqlite::Step::Row) out.push_back(stmt->column_opt_text(0)->value_or("NULL"));
  return out;
}

std::vector<std::string> schema(sqlite::Connection& db) {
  return column_rows(
      db, "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY name");
}

std::vector<std::string> answers(sqlite::Connection& db, const std::vector<core::Uuid>& conversations) {
  std::vector<std::string> out;
  for (const auto& c : conversations)
    for (const auto& m : must(list_conversation_messages(db, c, 500))) out.push_back(json::to_text(m));
  for (const auto& c : must(list_conversations(db, 500))) out.push_back(json::to_text(c));
  for (const auto& m : must(list_recent_messages(db, 500))) out.push_back(json::to_text(m));
  return out;
}

TEST(BulkIndexes, ReadsAnswerTheSameWhileAsideAndTheSchemaComesBackWhole) {
  TempHome kept_home, bulk_home;
  auto kept = open_db(kept_home.db());
  auto bulk = open_db(bulk_home.db());
  const auto device = core::new_id();
  const std::vector<core::Uuid> conversations{core::new_id(), core::new_id(), core::new_id()};
  std::vector<sync::SyncEvent> events;
  for (int i = 1; i <= 600; ++i) {
    sync::MessagePayload p;
    p.conversation_id = conversations[static_cast<std::size_t>(i) % conversations.size()];
    p.content = "message " + std::to_string(i);
    // Every fifth event writes a message again, later in the log, with an older stamp.
    const auto message = i % 5 == 0 ? events[static_cast<std::size_t>(i) / 2].entity_id : core::new_id();
    events.push_back(sync_event(i, device, "message", message, sync::EventOp::Create, payload(p),
                                1000 + (i * 7919) % 600));
  }
  const auto half = std::span<const sync::SyncEvent>(events).first(300);
  const auto rest = std::span<const sync::SyncEvent>(events).subspan(300);
  must(apply_remote_events(kept, events));
  must(apply_remote_events(bulk, half));

  must(set_bulk_indexes_aside(bulk));
  must(set_bulk_indexes_aside(bulk));  // a second time finds nothing to set aside
  EXPECT_TRUE(must(bulk_indexes_aside(bulk)));
  EXPECT_EQ(scalar(bulk,
                   "SELECT count(*) FROM sqlite_master WHERE name IN ('events_event_id_idx', "
                   "'events_entity_idx', 'messages_conversation_idx')"),
            0);
  must(apply_remote_events(bulk, rest));
  EXPECT_EQ(answers(bulk, conversations), answers(kept, conversations));
  EXPECT_EQ(text_of_query(bulk, "PRAGMA integrity_check"), "ok");

  must(rebuild_bulk_indexes(bulk));
  EXPECT_FALSE(must(bulk_indexes_aside(bulk)));
  EXPECT_EQ(schema(bulk), schema(kept));
  EXPECT_EQ(answers(bulk, conversations), answers(kept, conversations));
  EXPECT_EQ(column_rows(bulk, "SELECT key FROM meta WHERE key LIKE 'bulk.%'"), std::vector<std::string>{});
  EXPECT_EQ(text_of_query(bulk, "PRAGMA integrity_check"), "ok");
  must(rebuild_bulk_indexes(bulk));  // nothing aside: nothing to do

  // One built meanwhile (by the schema of a newer build) is left as it is and its kept definition
  // forgotten.
  must(set_bulk_indexes_aside(bulk));
  exec(bulk, "CREATE INDEX IF NOT EXISTS events_entity_idx ON events (entity_type, entity_id)");
  must(rebuild_bulk_indexes(bulk));
  EXPECT_EQ(schema(bulk), schema(kept));
  EXPECT_FALSE(must(bulk_indexes_aside(bulk)));
}

// With the event ids unindexed the log finds rows by seq alone, so an event met again at another seq (a
// log numbered again) stands twice until the rebuild: the replica then holds what it holds after the same
// batches applied with every index, the rows, their count and what the events made, whichever way the
// seq moved, within a batch or across batches.
TEST(BulkIndexes, AnEventMetAgainAtAnotherSeqEndsAsTheReplaceLeavesIt) {
  TempHome kept_home, bulk_home;
  auto kept = open_db(kept_home.db());
  auto bulk = open_db(bulk_home.db());
  must(set_bulk_indexes_aside(bulk));
  const auto device = core::new_id();
  const auto conversation = core::new_id();
  auto rename = [&](std::int64_t seq, std::string_view title) {
    return sync_event(seq, device, "conversation", conversation, sync::EventOp::Update,
                      js(fmt::format(R"({{"title":"{}"}})", title)));
  };
  auto at = [](sync::SyncEvent e, std::int64_t seq) {
    e.seq = seq;
    return e;
  };
  const auto one = rename(1, "one"), two = rename(2, "two"), ten = rename(10, "ten"),
             other = rename(2, "other"), twice = rename(7, "twice"), back = rename(12, "back");
  const std::vector<std::vector<sync::SyncEvent>> batches = {
      {one, two},
      {at(one, 5)},              // higher: its row at 1 stands until the rebuild
      {ten},                     // ahead of the pull, as a live frame
      {at(ten, 4)},              // lower: its row at 10 goes with this batch
      {other},                   // another event at a held seq
      {at(one, 5), at(ten, 4)},  // held
      {twice, at(twice, 8)},     // up within one batch
      {back, at(back, 11)},      // down within one batch
      {rename(13, "last")},
  };
  auto title = [&](sqlite::Connection& db) { return text_of_query(db, "SELECT title FROM conversations"); };
  auto log = [](sqlite::Connection& db) {
    return column_rows(db, "SELECT seq || ' ' || event_id || ' ' || payload FROM events ORDER BY seq");
  };
  for (const auto& batch : batches) {
    must(apply_remote_events(kept, batch));
    must(apply_remote_events(bulk, batch));
    EXPECT_EQ(title(bulk), title(kept));
  }
  EXPECT_GT(scalar(bulk, "SELECT count(*) - count(DISTINCT event_id) FROM events"), 0);
  must(rebuild_bulk_indexes(bulk));
  EXPECT_EQ(log(bulk), log(kept));
  EXPECT_EQ(must(count_events(bulk)), must(count_events(kept)));
  EXPECT_EQ(must(count_events(bulk)), scalar(bulk, "SELECT count(*) FROM events"));
  EXPECT_EQ(schema(bulk), schema(kept));
  EXPECT_EQ(text_of_query(bulk, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace kiv::replica::test
