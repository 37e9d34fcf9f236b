/*
 * Opens local databases in temporary homes and checks what an open leaves behind: tables, indexes
 * and triggers, the upgrade of files marked with an earlier schema, the kept row counts, the sync
 * cursor and other meta values. The upgrade tests open a new file, take it back to an earlier form
 * with SQL and a lower user_version, then open it again, so that the second open does the upgrade.
 * Results are read back with plain SQL, as a measure independent of the replica's own functions. A
 * home is declared before its connection, so the connection closes first.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/outbox.hpp"
#include "replica/schema.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

// Collects the first column of the rows in the query's own order, so a caller that compares a list
// of several rows needs an ORDER BY. The column is read as text and must not be NULL.
std::vector<std::string> strings(sqlite::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  std::vector<std::string> out;
  while (*stmt->step() == sqlite::Step::Row) out.push_back(*stmt->column_text(0));
  return out;
}

// "name" or "name desc" for each key column of an index.
std::vector<std::string> index_columns(sqlite::Connection& db, const std::string& index) {
  // index_xinfo is used rather than index_info because it also reports the sort direction. It
  // lists columns SQLite stores beside the keys too, such as the rowid, and key = 1 leaves those
  // out.
  auto stmt = db.prepare("SELECT name, desc FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
  (void)stmt->bind(1, index);
  std::vector<std::string> out;
  while (*stmt->step() == sqlite::Step::Row)
    out.push_back(*stmt->column_text(0) + (*stmt->column_int64(1) ? " desc" : ""));
  return out;
}

TEST(ReplicaDb, FreshHomeGetsTheWholeSchemaInWalWithCursorZero) {
  TempHome home;
  auto db = open_db(home.db());

  // A std::map sorts its names by bytes, as SQLite's default collation does, so the keys compare
  // directly with a list read by ORDER BY name. For example file_versions comes before files,
  // because '_' is below 's'. The columns are in declaration order and are compared by position,
  // so a column added in the middle fails here.
  const std::map<std::string, std::vector<std::string>> tables = {
      {"meta", {"key", "value"}},
      {"events",
       {"seq", "event_id", "device_id", "entity_type", "entity_id", "op", "hlc_wall_ms", "hlc_counter",
        "payload", "created_at"}},
      {"messages",
       {"message_id", "conversation_id", "device_id", "role", "content", "client_time", "hlc_wall_ms",
        "hlc_counter", "seq"}},
      {"outbox", {"event_id", "event_json", "created_at"}},
      {"events_not_applied", {"event_id", "seq", "reason", "noted_at", "version"}},
      {"agent_tasks", {"task_id", "status", "updated_at", "state_json"}},
      {"agent_events", {"id", "task_id", "kind", "at", "payload"}},
      {"agent_task_runs", {"task_id", "process_group", "process_started", "boot_id", "container"}},
      {"agent_worktrees", {"path", "repo", "branch", "task_id", "created_at"}},
      {"conversations", {"id", "title", "archived_at", "updated_at"}},
      {"memory_items",
       {"id", "kind", "key", "summary", "current_version", "value_json", "embedding_json", "project_id",
        "source_message_id", "source_conversation_id", "conflict_state", "base_value_json", "hlc_wall_ms",
        "hlc_counter", "created_at", "updated_at", "seq"}},
      {"memory_versions",
       {"item_id", "version", "value_json", "author_device_id", "source_event_id", "hlc_wall_ms",
        "hlc_counter", "created_at"}},
      {"memory_conflicts",
       {"id", "item_id", "key", "candidates_json", "base_value_json", "first_value_json", "second_value_json",
        "state", "resolution_json", "resolved_at", "hlc_wall_ms", "hlc_counter", "created_at"}},
      {"files",
       {"id", "name", "relative_path", "mime_type", "content_hash", "size_bytes", "version", "metadata_json",
        "conversation_id", "project_id", "archived_at", "created_at", "updated_at", "seq"}},
      {"file_versions",
       {"id", "file_id", "version", "content_hash", "size_bytes", "content", "author_device_id",
        "source_event_id", "created_at"}},
      {"file_chunks", {"file_id", "version", "chunk_index", "data"}},
      {"file_archives", {"id", "file_id", "version", "content_hash", "reason", "restored_at", "created_at"}},
      {"file_state_events", {"event_id", "file_id"}},
      {"outbox_aside", {"event_id", "reason", "set_aside_at"}},
      {"log_restarts", {"id", "seen_at", "server", "cursor", "high_water", "kept"}},
      {"earlier_events",
       {"restart_id", "seq", "event_id", "device_id", "entity_type", "entity_id", "op", "hlc_wall_ms",
        "hlc_counter", "payload", "created_at"}},
      {"replica_counts", {"name", "rows"}},
      {"voice_transcripts", {"id", "speaker", "text", "conversation_id", "created_at"}},
  };
  // Names starting with sqlite_ belong to SQLite itself, such as the sqlite_sequence table it
  // makes for AUTOINCREMENT, and are no part of the schema under test.
  auto names = strings(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> expected_names;
  for (const auto& [name, _] : tables) expected_names.push_back(name);
  EXPECT_EQ(names, expected_names);
  for (const auto& [name, columns] : tables)
    EXPECT_EQ(strings(db, "SELECT name FROM pragma_table_info('" + name + "') ORDER BY cid"), columns)
        << name;

  const std::map<std::string, std::vector<std::string>> indexes = {
      {"events_event_id_idx", {"event_id"}},
      {"events_entity_idx", {"entity_type", "entity_id"}},
      {"messages_conversation_idx", {"conversation_id", "hlc_wall_ms", "hlc_counter"}},
      {"agent_tasks_updated_idx", {"updated_at desc"}},
      {"agent_events_task_idx", {"task_id", "id"}},
      {"memory_items_live_key_idx", {"kind", "key"}},
      {"memory_items_updated_idx", {"updated_at desc"}},
      {"memory_versions_source_idx", {"source_event_id"}},
      {"memory_conflicts_state_idx", {"state", "created_at desc"}},
      {"outbox_aside_at_idx", {"set_aside_at"}},
      {"files_updated_idx", {"updated_at desc"}},
      {"file_archives_created_idx", {"created_at desc"}},
      {"voice_transcripts_created_idx", {"created_at desc"}},
  };
  // The indexes SQLite makes by itself for PRIMARY KEY and UNIQUE constraints have a NULL sql, so
  // this keeps those made by a CREATE INDEX.
  auto index_names =
      strings(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
  std::vector<std::string> expected_indexes;
  for (const auto& [name, _] : indexes) expected_indexes.push_back(name);
  EXPECT_EQ(index_names, expected_indexes);
  for (const auto& [name, columns] : indexes) EXPECT_EQ(index_columns(db, name), columns) << name;
  // index_columns does not tell whether an index is unique, so that is checked apart for the two
  // indexes that guard against duplicates.
  for (const auto& [table, index] :
       {std::pair{"memory_items", "memory_items_live_key_idx"}, std::pair{"events", "events_event_id_idx"}})
    EXPECT_EQ(scalar(db, fmt::format("SELECT \"unique\" FROM pragma_index_list('{}') WHERE name = '{}'",
                                     table, index)),
              1)
        << index;

  // WAL mode is stored in the database file, while foreign_keys is a setting of the connection, so
  // the open has to turn it on for itself.
  EXPECT_EQ(text_of_query(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  // The whole meta table is compared, so a new file holds the cursor and nothing else: no clock
  // and no default conversation until something saves them.
  EXPECT_EQ(strings(db, "SELECT key || '=' || value FROM meta"), std::vector<std::string>{"cursor=0"});
  EXPECT_EQ(must(load_cursor(db)), 0);
}

// The log's and the outbox's row counts follow every insert, replacement and removal, and a file made
// before they were kept gets them from its rows on its next open (and the versions' source index).
TEST(ReplicaDb, RowCountsFollowTheRowsWithoutCounting) {
  TempHome home;
  auto db = open_db(home.db());
  // The true number, counted from the rows, against which check holds the kept counts that
  // count_events and count_outbox return.
  auto counted = [&](const char* table) { return scalar(db, std::string("SELECT count(*) FROM ") + table); };
  auto check = [&] {
    EXPECT_EQ(must(count_events(db)), counted("events"));
    EXPECT_EQ(must(count_outbox(db)), counted("outbox"));
  };
  // A signal on a task adds a row to the log and writes no entity table, so these events exercise
  // the log's count alone.
  auto event = [](std::int64_t seq, core::Uuid id) {
    return sync::SyncEvent{
        id, seq, core::new_id(),        "task",         core::new_id(), sync::EventOp::Signal,
        1,  0,   json::Value::object(), core::now_utc()};
  };
  const auto a = core::new_id();
  must(apply_one(db, event(1, a)));
  must(apply_one(db, event(2, core::new_id())));
  must(apply_one(db, event(1, a)));  // the same event again
  // The log holds a at seq 1 and another id at seq 2. This event collides with the first by id and
  // with the second by seq, so two rows go and one comes.
  must(apply_one(db, event(2, a)));  // replaces both rows it collides with
  must(apply_one(db, event(3, core::new_id())));
  check();
  // Traced: seq 1, then 1 and 2, no change for the repeat, then seq 2 alone after the double
  // replacement, then 2 and 3, which makes two rows.
  EXPECT_EQ(must(count_events(db)), 2);

  // A batch, counted once at its commit: new rows, a row again, one that replaces two, one kept as not
  // applied, and a batch rolled back by a fault, which counts nothing.
  const auto b = core::new_id();
  // A memory created with an empty payload cannot be applied, yet its event still takes a row in
  // the log and has to be counted.
  auto unfit = event(9, core::new_id());
  unfit.entity_type = "memory_item";
  unfit.op = sync::EventOp::Create;
  must(
      apply_remote_events(db, std::vector<sync::SyncEvent>{event(4, b), event(5, core::new_id()), event(4, b),
                                                           event(3, b), unfit, event(6, core::new_id())}));
  check();
  // Starting from seqs 2 and 3, the batch adds 4 and 5, skips the repeated 4, and b at seq 3
  // replaces the rows at 3 and 4, leaving 2, 3 and 5. The unfit 9 and then 6 make five.
  EXPECT_EQ(must(count_events(db)), 5);
  // From here on, storing a conversation with this title fails as a fault of the database, unlike
  // the unfit event above, which the batch passes over.
  fail_conversations_titled(db, "full");
  auto faulty = event(10, core::new_id());
  faulty.entity_type = "conversation";
  faulty.op = sync::EventOp::Create;
  faulty.payload = {{"title", "full"}};
  // The fault hits the first event of the batch, so nothing before it can be kept and the count
  // must stay at five.
  EXPECT_FALSE(apply_remote_events(db, std::vector<sync::SyncEvent>{faulty}));
  check();

  sync::NewEvent queued{core::new_id(), "message", core::new_id(), sync::EventOp::Create, 1, 0, {}};
  must(queue_event(db, queued));
  must(queue_event(db, queued));  // ignored
  must(queue_event(
      db, sync::NewEvent{core::new_id(), "message", core::new_id(), sync::EventOp::Create, 1, 0, {}}));
  // Two different events were queued and one of them is removed, so one outbox row is left. The
  // ignored repeat must not have raised the count, or it would now read two.
  must(remove_outbox_event(db, queued.event_id));
  // A plain DELETE goes past the replica's own functions, so the count can follow it only through
  // the delete trigger. It leaves four of the five events.
  ASSERT_TRUE(db.execute("DELETE FROM events WHERE seq = 3"));
  check();

  // A file of the earlier schema: no counts yet, rows already there.
  ASSERT_TRUE(
      db.exec("DROP TABLE replica_counts; "
              "DROP TRIGGER events_removed; DROP TRIGGER outbox_added; DROP TRIGGER outbox_removed; "
              "DROP INDEX memory_versions_source_idx; PRAGMA user_version = 2"));
  auto reopened = open_db(home.db());
  // With the counts table gone, these numbers can come only from counting the rows during the
  // open: four events and one queued event.
  EXPECT_EQ(must(count_events(reopened)), 4);
  EXPECT_EQ(must(count_outbox(reopened)), 1);
  EXPECT_EQ(scalar(reopened, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_versions_source_idx'"),
            1);
}

// Every schema object of the file, as stored.
std::vector<std::string> stored_schema(sqlite::Connection& db) {
  // The sql of an automatic index is NULL, and joining NULL to text gives NULL for the whole row.
  // The coalesce keeps such an index in the list with an empty text.
  return strings(
      db,
      "SELECT type || ' ' || name || ' ' || tbl_name || ': ' || coalesce(sql, '') FROM sqlite_master "
      "ORDER BY type, name");
}

// A file marked with an earlier schema (made by a new file losing what came after it), holding an event,
// a cursor and an event not applied, ends with the schema of a new file and keeps its rows; one of a
// later schema is opened as it is.
TEST(ReplicaDb, AFileOfEachEarlierSchemaEndsWithTheSchemaOfANewFileAndKeepsItsRows) {
  TempHome fresh;
  auto fresh_db = open_db(fresh.db());
  // The stored CREATE texts are compared character by character, so an upgrade step that makes the
  // same table with other spacing or column order fails the test.
  const auto expected = stored_schema(fresh_db);
  // Schema 7's events_not_applied, and as step 8 leaves it.
  const std::string table7 =
      "CREATE TABLE events_not_applied (event_id TEXT PRIMARY KEY, seq INTEGER NOT NULL, reason TEXT NOT "
      "NULL, noted_at TEXT NOT NULL)";
  const std::string upgraded7 =
      "table events_not_applied events_not_applied: CREATE TABLE events_not_applied (event_id TEXT PRIMARY "
      "KEY, seq INTEGER NOT NULL, reason TEXT NOT NULL, noted_at TEXT NOT NULL, version TEXT NOT NULL "
      "DEFAULT '')";
  // The triggers write to replica_counts, so they have to go together with it: left behind, they
  // would make the next change to events or outbox fail.
  const std::string no_counts =
      "DROP TABLE replica_counts; DROP TRIGGER events_removed; DROP TRIGGER outbox_added; "
      "DROP TRIGGER outbox_removed; DROP INDEX memory_versions_source_idx";
  struct Case {
    // The value set as user_version, by which the open knows the steps still to run. 0 is also
    // what SQLite gives a file that was never marked, so the steps from 0 must cope with tables
    // that exist already.
    int mark;
    std::string earlier;    // what the new file loses to be of that schema
    bool not_applied_kept;  // the file has an events_not_applied, which holds a row
  };
  // The lower the mark, the more must be dropped. At 5 the counts are already there and stay,
  // while at 8 nothing is dropped and only the mark changes.
  for (const auto& c : std::vector<Case>{
           {0, "DROP TABLE events_not_applied; " + no_counts, false},
           {2, "DROP TABLE events_not_applied; " + no_counts, false},
           {5, "DROP TABLE log_restarts; DROP TABLE earlier_events; DROP TABLE events_not_applied", false},
           {6, "DROP TABLE events_not_applied", false},
           {7, "DROP TABLE events_not_applied; " + table7, true},
           {8, "", true},
       }) {
    SCOPED_TRACE(c.mark);
    TempHome home;
    {
      // The inner block closes this connection before the file is opened again below, so what the
      // second open finds can come only from the file.
      auto db = open_db(home.db());
      must(apply_one(db,
                     sync::SyncEvent{core::new_id(), 1, core::new_id(), "task", core::new_id(),
                                     sync::EventOp::Signal, 1, 0, json::Value::object(), core::now_utc()}));
      must(save_cursor(db, 1));
      exec(db, c.earlier + "; PRAGMA user_version = " + std::to_string(c.mark));
      // version is left out because the table has no such column at mark 7, while at mark 8 its
      // default fills it. Both rows therefore end with an empty version and read as e3rn[].
      if (c.not_applied_kept)
        exec(db,
             "INSERT INTO events_not_applied (event_id, seq, reason, noted_at) VALUES ('e', 3, 'r', 'n')");
    }
    auto db = open_db(home.db());
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), kSchemaVersion);
    const auto stored = stored_schema(db);
    // A copy is changed for the comparison with the new file, while stored keeps the real text for
    // the check after the last open.
    auto schema = stored;
    if (c.mark == 7) {
      // ALTER TABLE writes the added column into the stored text of its own way.
      auto table =
          std::ranges::find_if(schema, [](const auto& s) { return s.starts_with("table events_not_"); });
      // Stops the test if the table is missing, since the iterator is dereferenced next.
      ASSERT_NE(table, schema.end());
      EXPECT_EQ(*table, upgraded7);
      *table =
          *std::ranges::find_if(expected, [](const auto& s) { return s.starts_with("table events_not_"); });
    }
    EXPECT_EQ(schema, expected);
    // The row was logged before the mark was lowered. For marks 0 and 2 this also shows the
    // dropped count filled again from the log.
    EXPECT_EQ(must(count_events(db)), 1);
    EXPECT_EQ(must(load_cursor(db)), 1);
    // A row of schema 7 was passed under no version this build knows.
    EXPECT_EQ(
        text_of_query(db,
                      "SELECT group_concat(event_id || seq || reason || noted_at || '[' || version || ']') "
                      "FROM events_not_applied"),
        c.not_applied_kept ? std::optional<std::string>("e3rn[]") : std::nullopt);
    // Opened again, the file holds the schema and stays as it is.
    auto again = open_db(home.db());
    EXPECT_EQ(stored_schema(again), stored);
  }

  // A file of a later schema is opened as it is.
  TempHome later;
  {
    auto db = open_db(later.db());
    // The dropped index is the witness: an open that ran its own schema on this file would bring
    // it back, and one that set its own mark would overwrite 99.
    exec(db, "DROP INDEX files_updated_idx; PRAGMA user_version = 99");
  }
  auto db = open_db(later.db());
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 99);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'files_updated_idx'"), 0);
}

// A file of schema 8 kept its event ids unique by a column constraint: its log is made again with the
// ids unique by an index of their own, every row, count and index as they were, in the schema's
// transaction; so is one whose catch-up was cut short with its bulk indexes aside.
TEST(ReplicaDb, AFileOfSchema8GetsItsLogWithTheEventIdsIndexedApart) {
  // Selecting by tbl_name brings in the indexes and triggers of events along with the table, so
  // one comparison covers all three.
  auto events_schema = [](sqlite::Connection& db) {
    return strings(db,
                   "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master WHERE "
                   "tbl_name = 'events' ORDER BY name");
  };
  // Joins the ten columns of a row into one text, so a change to a value shows up as a different
  // string. No column may be NULL here, or the whole text would be NULL.
  auto rows = [](sqlite::Connection& db) {
    return strings(db,
                   "SELECT seq || event_id || device_id || entity_type || entity_id || op || hlc_wall_ms || "
                   "hlc_counter || payload || created_at FROM events ORDER BY seq");
  };
  TempHome fresh_home;
  auto fresh = open_db(fresh_home.db());
  for (const bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short);
    TempHome home;
    const auto device = core::new_id();
    const auto conversation = core::new_id();
    std::vector<std::string> before;
    {
      auto db = open_db(home.db());
      std::vector<sync::SyncEvent> events;
      // The seqs run 2, 4, up to 80, with gaps, so a rebuild that numbered the rows afresh as 1 to
      // 40 would be caught.
      for (int i = 1; i <= 40; ++i)
        events.push_back(sync_event(i * 2, device, "conversation", conversation, sync::EventOp::Update,
                                    js(fmt::format(R"({{"title":"t{}"}})", i))));
      must(apply_remote_events(db, events));
      must(save_cursor(db, 80));
      // The old table is filled under another name and then takes the place of events. Dropping
      // events removes its indexes and its trigger, so the trigger is made again here. DROP TABLE
      // fires no delete trigger, so the kept count stays at 40.
      exec(
          db,
          "CREATE TABLE events_old (seq INTEGER PRIMARY KEY, event_id TEXT NOT NULL UNIQUE, device_id TEXT "
          "NOT NULL, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL, hlc_wall_ms "
          "INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, payload TEXT NOT NULL, created_at TEXT NOT NULL); "
          "INSERT INTO events_old SELECT * FROM events; DROP TABLE events; "
          "ALTER TABLE events_old RENAME TO events; "
          "CREATE TRIGGER events_removed AFTER DELETE ON events BEGIN "
          "UPDATE replica_counts SET rows = rows - 1 WHERE name = 'events'; END; PRAGMA user_version = 8");
      // In the cut short case the index does not exist and its CREATE statement waits in meta
      // under the index's name. The open has to put it back for the schema comparison below to
      // hold.
      if (cut_short)
        exec(db,
             "INSERT INTO meta (key, value) VALUES ('bulk.aside.events_entity_idx', 'CREATE INDEX "
             "events_entity_idx ON events (entity_type, entity_id)')");
      else
        exec(db, "CREATE INDEX events_entity_idx ON events (entity_type, entity_id)");
      before = rows(db);
    }
    auto db = open_db(home.db());
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(events_schema(db), events_schema(fresh));
    EXPECT_EQ(rows(db), before);
    EXPECT_EQ(must(count_events(db)), 40);
    EXPECT_EQ(must(load_cursor(db)), 80);
    // integrity_check also compares the indexes with the table, so an index that missed rows
    // during the rebuild would not give ok.
    EXPECT_EQ(text_of_query(db, "PRAGMA integrity_check"), "ok");
    // No table under this name may be left over from the upgrade.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'events_schema8'"), 0);
    // The ids stay unique, an id at another seq replaces its row, and a removal is counted.
    auto again = sync_event(100, device, "conversation", conversation, sync::EventOp::Update,
                            js(R"({"title":"again"})"));
    again.event_id = must(core::parse_uuid(*text_of_query(db, "SELECT event_id FROM events WHERE seq = 2")));
    must(apply_one(db, again));
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM events WHERE seq = 2"), 0);
    exec(db, "DELETE FROM events WHERE seq = 4");
    // The id from seq 2 moved to seq 100, which keeps 40 rows, and deleting seq 4 leaves 39. This
    // shows that the rebuilt table still has its delete trigger.
    EXPECT_EQ(must(count_events(db)), 39);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM events"), 39);
    // Opened again, the file holds the schema and stays as it is.
    auto reopened = open_db(home.db());
    EXPECT_EQ(events_schema(reopened), events_schema(fresh));
  }
}

// Each open sits in its own scope, so the values checked after it were read from the file and not
// kept by a connection.
TEST(ReplicaDb, ReopeningChangesNothingAndNeverResetsAnUnreadableCursor) {
  TempHome home;
  {
    auto db = open_db(home.db());
    must(save_cursor(db, 1234));
    exec(db, "INSERT INTO conversations (id, title, updated_at) VALUES ('x', 't', 'u')");
  }
  {
    auto db = open_db(home.db());
    EXPECT_EQ(must(load_cursor(db)), 1234);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM conversations"), 1);
    // A value that cannot be read as text makes get_meta yield nothing; the open must not overwrite it.
    exec(db, "UPDATE meta SET value = X'3737' WHERE key = 'cursor'");
  }
  auto db = open_db(home.db());
  // Had the open written a starting cursor over the unreadable one, the value would no longer be a
  // blob.
  EXPECT_EQ(text_of_query(db, "SELECT typeof(value) FROM meta WHERE key = 'cursor'"), "blob");
}

TEST(ReplicaDb, ConnectionsOpeningANewFileAtOnceAllGetTheSchema) {
  // The service's worker lanes open their connections together on a fresh home.
  for (int round = 0; round < 10; ++round) {
    // A new home per round, because the race to create the schema exists only while the file is
    // new.
    TempHome home;
    constexpr int kOpeners = 8;
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    // The vector must not grow while they run.
    std::vector<std::string> failures(kOpeners);
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i) {
      openers.emplace_back([&, i] {
        auto db = open_local_db(home.db());
        if (!db) failures[i] = db.error().joined();
      });
    }
    for (auto& t : openers) t.join();
    // Failures are checked here, after the joins, and an empty text means that the opener
    // succeeded.
    for (const auto& f : failures) EXPECT_EQ(f, "");
    auto db = open_db(home.db());
    EXPECT_EQ(text_of_query(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(must(load_cursor(db)), 0);
  }
}

TEST(ReplicaDb, OpenFailuresNameThePath) {
  TempHome home;
  // SQLite can create a missing file but not a missing directory, so this open has to fail.
  const fs::path missing = home.dir() / "absent" / "kiv.sqlite";
  auto opened = open_local_db(missing);
  // rfind with position 0 tests for a prefix. The rest of the message is the reason for the
  // failure and is left open.
  EXPECT_EQ(failure(opened).rfind("could not open local database " + missing.string() + ": ", 0), 0u)
      << failure(opened);
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // The bytes ff and fe cannot occur in valid UTF-8, so this path has no valid text form. It has
  // to be refused without creating a file under some altered name.
  const std::string invalid = home.dir().string() + "/\xff\xfe.sqlite";
  EXPECT_EQ(failure(open_local_db(invalid)).rfind("could not open local database ", 0), 0u);
  EXPECT_FALSE(fs::exists(invalid));
}

TEST(ReplicaDb, RelativePathsAreOpenedAbsolutelyAndNeverAsUris) {
  TempHome home;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(home.dir());
  // Taken as a URI, this name would open a private in-memory database instead of a file.
  auto db = open_local_db("file:kiv.sqlite?mode=memory");
  // The working directory belongs to the whole process. It is put back before the assertion, which
  // would otherwise leave the test early and the later tests in the temporary directory.
  fs::current_path(old_cwd);
  ASSERT_TRUE(db) << failure(db);
  EXPECT_TRUE(fs::exists(home.dir() / "file:kiv.sqlite?mode=memory"));
}

TEST(ReplicaDb, MetaCursorAndDefaultConversation) {
  TempHome home;
  auto db = open_db(home.db());
  EXPECT_EQ(get_meta(db, "never"), std::nullopt);
  must(set_meta(db, "k", "one"));
  // The second write replaces the first, which the count of one row for the key confirms.
  must(set_meta(db, "k", "two"));
  EXPECT_EQ(get_meta(db, "k"), "two");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM meta WHERE key = 'k'"), 1);

  struct Case {
    std::string stored;
    // Either the number as printed or the full error text, so one comparison serves both outcomes.
    std::string expected;
  };
  // A leading plus is accepted and lost in the number, so +7 gives 7. The last value has 20
  // digits, while the largest 64-bit signed number has 19.
  for (const Case& c :
       std::vector<Case>{{"1234", "1234"},
                         {"-5", "-5"},
                         {"+7", "7"},
                         {"12a", "could not read the sync cursor: invalid digit found in string"},
                         {"", "could not read the sync cursor: cannot parse integer from empty string"},
                         {"99999999999999999999",
                          "could not read the sync cursor: number too large to fit in target type"}}) {
    must(set_meta(db, meta_key::kCursor, c.stored));
    auto cursor = load_cursor(db);
    EXPECT_EQ(cursor ? std::to_string(*cursor) : failure(cursor), c.expected) << c.stored;
  }
  // A row that cannot be read is no cursor of 0, nor is a failing read.
  exec(db, "UPDATE meta SET value = X'3737' WHERE key = 'cursor'");
  EXPECT_EQ(failure(load_cursor(db)),
            "could not read the sync cursor: Invalid column type Blob at index: 0, name: value");
  EXPECT_TRUE(load_cursor(db).error().store_fault());
  // A missing row means that nothing was pulled yet and reads as 0. An unreadable row must stay an
  // error, since taking it for 0 would start the pull again from the beginning.
  exec(db, "DELETE FROM meta WHERE key = 'cursor'");
  EXPECT_EQ(must(load_cursor(db)), 0);

  // The first call makes an id and saves it in meta, and the second must return that same id. No
  // conversation row is created by either call.
  const core::Uuid first = must(load_default_conversation(db));
  EXPECT_EQ(must(load_default_conversation(db)), first);
  EXPECT_EQ(get_meta(db, meta_key::kDefaultConversation), first.to_string());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM conversations"), 0);
  must(set_meta(db, meta_key::kDefaultConversation, "not-a-uuid"));
  EXPECT_EQ(failure(load_default_conversation(db)).rfind("saved default conversation is invalid: ", 0), 0u);
  // A damaged id is reported and left in place. Replacing it with a new one would silently change
  // the default conversation.
  EXPECT_EQ(get_meta(db, meta_key::kDefaultConversation), "not-a-uuid");
}

TEST(ReplicaDb, ConstraintsOfTheSchema) {
  TempHome home;
  auto db = open_db(home.db());
  // "User" differs from the accepted spelling by its capital alone, so the check is case
  // sensitive.
  for (const char* speaker : {"system", "User"}) {
    auto done = db.execute(
        "INSERT INTO voice_transcripts (id, speaker, text, created_at) VALUES (?1, ?2, 'hi', 'now')",
        core::new_id().to_string(), std::string(speaker));
    EXPECT_FALSE(done) << speaker;
  }
  const char* insert_item =
      "INSERT INTO memory_items (id, kind, key, current_version, value_json, created_at, updated_at) "
      "VALUES (?1, 'fact', 'same', 1, '1', 'now', 'now')";
  EXPECT_TRUE(db.execute(insert_item, core::new_id().to_string()));
  // The id is new, but kind and key are the same as in the first row, so the refusal comes from
  // the unique index over those two columns.
  EXPECT_FALSE(db.execute(insert_item, core::new_id().to_string()));
}

}  // namespace
}  // namespace kiv::replica::test
