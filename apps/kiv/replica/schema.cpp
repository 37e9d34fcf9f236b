/*
 * Holds the SQL that brings a replica's database file up to the current schema, as a table of
 * numbered steps handed out read-only; nothing here runs it. Step 7 is the base and makes whatever
 * is absent, step 8 widens one of its tables, and step 9 rebuilds the event log that step 7 made,
 * so they work only in ascending order. Since step 7 skips a table that exists, editing a
 * definition there reaches new files alone; a change meant for existing files needs a step of its
 * own at the end, together with a higher kSchemaVersion.
 */
#include "replica/schema.hpp"

#include <iterator>

namespace kiv::replica {

namespace {

// Step 7: every table, index and trigger, each made only where absent, so it brings a file of any
// earlier mark up to schema 7 and leaves its rows as they are.
constexpr std::string_view kStep7 = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY,
  event_id TEXT NOT NULL UNIQUE,
  device_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  op TEXT NOT NULL,
  hlc_wall_ms INTEGER NOT NULL,
  hlc_counter INTEGER NOT NULL,
  payload TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS events_entity_idx ON events (entity_type, entity_id);

-- Events of the log this replica could not apply for what they hold (a payload it cannot read, a
-- value its materialiser refuses), with the reason and the program's version that passed them: their
-- log rows are kept, the cursor passes them, the status counts them, and a build of another version
-- tries them again.
CREATE TABLE IF NOT EXISTS events_not_applied (
  event_id TEXT PRIMARY KEY,
  seq INTEGER NOT NULL,
  reason TEXT NOT NULL,
  noted_at TEXT NOT NULL,
  version TEXT NOT NULL DEFAULT ''
);

-- The replica's log as it stood each time a centre was found whose log ends below this device's
-- cursor (a new database, or one restored from an older backup): that centre's events take the same
-- seqs, so the rows are kept here, under the restart that set them aside, and the log starts again.
CREATE TABLE IF NOT EXISTS log_restarts (
  id INTEGER PRIMARY KEY,
  seen_at TEXT NOT NULL,
  server TEXT,
  cursor INTEGER NOT NULL,
  high_water INTEGER NOT NULL,
  kept INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS earlier_events (
  restart_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  event_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  op TEXT NOT NULL,
  hlc_wall_ms INTEGER NOT NULL,
  hlc_counter INTEGER NOT NULL,
  payload TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (restart_id, seq)
);

CREATE TABLE IF NOT EXISTS messages (
  message_id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  client_time TEXT,
  hlc_wall_ms INTEGER NOT NULL,
  hlc_counter INTEGER NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS messages_conversation_idx ON messages (conversation_id, hlc_wall_ms, hlc_counter);

CREATE TABLE IF NOT EXISTS outbox (
  event_id TEXT PRIMARY KEY,
  event_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);

-- Queued events the centre refused for good, with its reason: left out of the batches of the rest and
-- offered again after them; they leave with their outbox row.
CREATE TABLE IF NOT EXISTS outbox_aside (
  event_id TEXT PRIMARY KEY REFERENCES outbox (event_id) ON DELETE CASCADE,
  reason TEXT NOT NULL,
  set_aside_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS outbox_aside_at_idx ON outbox_aside (set_aside_at);

CREATE TABLE IF NOT EXISTS agent_tasks (
  task_id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  state_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS agent_tasks_updated_idx ON agent_tasks (updated_at DESC);

CREATE TABLE IF NOT EXISTS agent_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  at TEXT NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS agent_events_task_idx ON agent_events (task_id, id);

CREATE TABLE IF NOT EXISTS agent_task_runs (
  task_id TEXT PRIMARY KEY,
  process_group INTEGER NOT NULL,
  process_started INTEGER NOT NULL,
  boot_id TEXT NOT NULL,
  container TEXT
);

CREATE TABLE IF NOT EXISTS agent_worktrees (
  path TEXT PRIMARY KEY,
  repo TEXT NOT NULL,
  branch TEXT NOT NULL,
  task_id TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  title TEXT,
  archived_at TEXT,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS memory_items (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  summary TEXT,
  current_version INTEGER NOT NULL,
  value_json TEXT NOT NULL,
  embedding_json TEXT,
  project_id TEXT,
  source_message_id TEXT,
  source_conversation_id TEXT,
  conflict_state TEXT NOT NULL DEFAULT 'none',
  base_value_json TEXT,
  hlc_wall_ms INTEGER NOT NULL DEFAULT 0,
  hlc_counter INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS memory_items_live_key_idx ON memory_items (kind, key);
CREATE INDEX IF NOT EXISTS memory_items_updated_idx ON memory_items (updated_at DESC);

CREATE TABLE IF NOT EXISTS memory_versions (
  item_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  value_json TEXT NOT NULL,
  author_device_id TEXT,
  source_event_id TEXT,
  hlc_wall_ms INTEGER NOT NULL,
  hlc_counter INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (item_id, version)
);
CREATE INDEX IF NOT EXISTS memory_versions_source_idx ON memory_versions (source_event_id);

CREATE TABLE IF NOT EXISTS memory_conflicts (
  id TEXT PRIMARY KEY,
  item_id TEXT NOT NULL,
  key TEXT NOT NULL,
  candidates_json TEXT NOT NULL,
  base_value_json TEXT NOT NULL,
  first_value_json TEXT NOT NULL,
  second_value_json TEXT NOT NULL,
  state TEXT NOT NULL,
  resolution_json TEXT,
  resolved_at TEXT,
  hlc_wall_ms INTEGER NOT NULL DEFAULT 0,
  hlc_counter INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS memory_conflicts_state_idx ON memory_conflicts (state, created_at DESC);

CREATE TABLE IF NOT EXISTS files (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  relative_path TEXT,
  mime_type TEXT,
  content_hash TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  version INTEGER NOT NULL,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  conversation_id TEXT,
  project_id TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS files_updated_idx ON files (updated_at DESC);

CREATE TABLE IF NOT EXISTS file_versions (
  id TEXT PRIMARY KEY,
  file_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  content BLOB,
  author_device_id TEXT,
  source_event_id TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (file_id, version)
);

CREATE TABLE IF NOT EXISTS file_chunks (
  file_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  chunk_index INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (file_id, version, chunk_index)
);

CREATE TABLE IF NOT EXISTS file_archives (
  id TEXT PRIMARY KEY,
  file_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  reason TEXT,
  restored_at TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS file_archives_created_idx ON file_archives (created_at DESC);

CREATE TABLE IF NOT EXISTS file_state_events (
  event_id TEXT PRIMARY KEY,
  file_id TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS voice_transcripts (
  id TEXT PRIMARY KEY,
  speaker TEXT NOT NULL CHECK (speaker IN ('user', 'assistant')),
  text TEXT NOT NULL,
  conversation_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS voice_transcripts_created_idx ON voice_transcripts (created_at DESC);

-- The row counts of the log and the outbox, kept in the transaction that changes them, so status reads
-- them without counting. The outbox's and the log's removals are counted by triggers; the log's inserts
-- by the writer of the centre's events, once per commit (add_counted_events). The counts come after
-- the triggers, so no row is missed between the two.
CREATE TABLE IF NOT EXISTS replica_counts (
  name TEXT PRIMARY KEY,
  rows INTEGER NOT NULL
);
DROP TRIGGER IF EXISTS events_replaced;
DROP TRIGGER IF EXISTS events_added;
CREATE TRIGGER IF NOT EXISTS events_removed AFTER DELETE ON events BEGIN
  UPDATE replica_counts SET rows = rows - 1 WHERE name = 'events';
END;
CREATE TRIGGER IF NOT EXISTS outbox_added AFTER INSERT ON outbox BEGIN
  UPDATE replica_counts SET rows = rows + 1 WHERE name = 'outbox';
END;
CREATE TRIGGER IF NOT EXISTS outbox_removed AFTER DELETE ON outbox BEGIN
  UPDATE replica_counts SET rows = rows - 1 WHERE name = 'outbox';
END;
INSERT OR IGNORE INTO replica_counts (name, rows) SELECT 'events', count(*) FROM events;
INSERT OR IGNORE INTO replica_counts (name, rows) SELECT 'outbox', count(*) FROM outbox;
)sql";

// Step 8: the program's version that passed an event not applied; a row of a file of schema 7 was
// passed under no version this build knows. Step 7 makes the column in a new table.
constexpr std::string_view kStep8 =
    "ALTER TABLE events_not_applied ADD COLUMN version TEXT NOT NULL DEFAULT ''";

// Step 9: the log's event ids unique by an index of their own, which a long catch-up can set aside
// (bulk_indexes.hpp), where step 7 made them unique by a column constraint, which no DROP INDEX can: the
// log is made again with its rows, its indexes built after them and its trigger as step 7 made it. Its
// entity index is made even where a catch-up cut short had set it aside; the rebuild leaves it then.
constexpr std::string_view kStep9 = R"sql(
DROP INDEX IF EXISTS events_entity_idx;
DROP TRIGGER IF EXISTS events_removed;
ALTER TABLE events RENAME TO events_schema8;
CREATE TABLE events (
  seq INTEGER PRIMARY KEY,
  event_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  op TEXT NOT NULL,
  hlc_wall_ms INTEGER NOT NULL,
  hlc_counter INTEGER NOT NULL,
  payload TEXT NOT NULL,
  created_at TEXT NOT NULL
);
INSERT INTO events (seq, event_id, device_id, entity_type, entity_id, op, hlc_wall_ms, hlc_counter,
                    payload, created_at)
  SELECT seq, event_id, device_id, entity_type, entity_id, op, hlc_wall_ms, hlc_counter, payload, created_at
  FROM events_schema8 ORDER BY seq;
DROP TABLE events_schema8;
CREATE UNIQUE INDEX events_event_id_idx ON events (event_id);
CREATE INDEX events_entity_idx ON events (entity_type, entity_id);
CREATE TRIGGER events_removed AFTER DELETE ON events BEGIN
  UPDATE replica_counts SET rows = rows - 1 WHERE name = 'events';
END;
)sql";

// Ascending by version: a file marked 7 still needs 8 and 9, one marked 8 only 9. Step 8 names its
// column in `adds` because step 7 already makes that column in a new table, where ALTER TABLE
// would fail on a duplicate column. Step 9 has to take effect whole or not at all: stopped after
// its rename, the log would sit in events_schema8 and a second run would find no events table to
// rename. Its copy leaves replica_counts right, as no trigger counts inserts into events: a log
// counted as 1200 rows is still counted as 1200 afterwards.
constexpr SchemaStep kSteps[] = {
    {.version = 7, .sql = kStep7},
    {.version = 8, .sql = kStep8, .adds = {.table = "events_not_applied", .column = "version"}},
    {.version = 9, .sql = kStep9},
};
// Ties the table to kSchemaVersion at compile time: raising the constant to 10 without a step 10,
// or appending a step 10 without raising the constant, stops the build, because the last entry and
// the constant would then be 9 and 10. Only the last entry is compared. Entries 7 and 8 exchanged,
// or a gap between two versions, would still compile, so the ascending order of the earlier
// entries has to be kept by hand. The size is tested first so that the index std::size(kSteps) - 1
// is not formed from zero.
static_assert(std::size(kSteps) > 0 && kSteps[std::size(kSteps) - 1].version == kSchemaVersion);

}  // namespace

// The span views the constexpr array itself, which lasts as long as the program, so a caller may
// keep it, and the call neither allocates nor fails. Its length comes from the array, now 3, so a
// step appended to kSteps reaches callers with no change here. The assertion above also makes two
// things certain for them: the span is not empty, and the version of its last element is
// kSchemaVersion. The elements are const; a caller reads the steps in the order given and cannot
// alter them.
std::span<const SchemaStep> schema_steps() {
  return kSteps;
}

}  // namespace kiv::replica
