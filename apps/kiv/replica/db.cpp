#include "replica/db.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "kiv-core/env.hpp"
#include "kiv-core/text.hpp"
#include "replica/errors.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"
#include "replica/schema.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::replica {

namespace {

// The file's schema mark; 0 for a new file or one written before the mark existed.
std::int64_t schema_version(sqlite::Connection& db) {
  auto stmt = db.prepare("PRAGMA user_version");
  if (!stmt) return 0;
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return 0;
  return stmt->column_int64(0).value_or(0);
}

// Switching a new file to WAL upgrades a read lock to the exclusive one, which SQLite refuses at once,
// without its busy handler, while another connection holds a lock: so it is tried again here.
sqlite::Status switch_to_wal(sqlite::Connection& db) {
  auto pause = std::chrono::microseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + sqlite::default_busy_timeout;
  while (true) {
    auto wal = db.exec("PRAGMA journal_mode = WAL");
    if (wal || !wal.error().is_busy() || std::chrono::steady_clock::now() >= deadline) return wal;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

// Whether the table has the column already.
sqlite::Result<bool> has_column(sqlite::Connection& db, const AddedColumn& added) {
  auto stmt = db.prepare("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(added.table, added.column); !bound) return std::unexpected(bound.error());
  if (auto row = stmt->expect_row(); !row) return std::unexpected(std::move(row.error()));
  return stmt->column_bool(0);  // a count: not 0 when present
}

// Connections opening a new file at once take turns: the steps run under the write lock, taken before
// the file's mark is read, and only those above it.
sqlite::Status apply_schema(sqlite::Connection& db) {
  // The journal mode cannot change inside a transaction.
  if (auto wal = switch_to_wal(db); !wal) return wal;
  auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
  if (!tx) return std::unexpected(std::move(tx.error()));
  const std::int64_t held = schema_version(db);
  if (held >= kSchemaVersion) return tx->commit();
  for (const auto& step : schema_steps()) {
    if (step.version <= held) continue;
    if (!step.adds.table.empty()) {
      auto present = has_column(db, step.adds);
      if (!present) return std::unexpected(std::move(present.error()));
      if (*present) continue;
    }
    if (auto ran = db.exec(step.sql); !ran) return ran;
  }
  if (auto marked = db.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion)); !marked) return marked;
  return tx->commit();
}

core::Error open_error(std::string_view shown_path, core::Error cause) {
  return std::move(cause).context(fmt::format("could not open local database {}", shown_path));
}

}  // namespace

std::filesystem::path db_path(const std::filesystem::path& home) {
  return home / kDbFileName;
}

core::Result<sqlite::Connection> open_local_db(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return core::fail(open_error(path.string(), core::Error(ec.message())));
  // An absolute path never starts with "file:", so it is never taken as a URI.
  std::string text = absolute.string();
  if (!core::is_utf8(text)) return core::fail(open_error(text, core::Error("path is not valid Unicode")));

  auto db = sqlite::Connection::open(text);
  if (!db) return core::fail(open_error(text, db_error(db.error())));
  if (auto waited = db->busy_timeout(sqlite::default_busy_timeout); !waited)
    return core::fail(open_error(text, db_error(waited.error())));

  if (auto keys = db->exec("PRAGMA foreign_keys = ON"); !keys)
    return core::fail(db_error("could not initialise the local database schema", keys.error()));
  // The steps run until the file's mark says it holds this schema; later opens skip them.
  if (schema_version(*db) < kSchemaVersion) {
    if (auto schema = apply_schema(*db); !schema)
      return core::fail(db_error("could not initialise the local database schema", schema.error()));
  }

  if (!get_meta(*db, meta_key::kCursor)) {
    if (auto saved = set_meta_if_absent(*db, meta_key::kCursor, "0"); !saved)
      return core::fail(saved.error());
  }
  return std::move(*db);
}

std::optional<std::string> get_meta(sqlite::Connection& db, std::string_view key) {
  auto value = read_first_row<std::string>(db, "SELECT value FROM meta WHERE key = ?1", "",
                                           read_record<std::string>, key);
  return value ? std::move(*value) : std::nullopt;
}

core::Status set_meta(sqlite::Connection& db, std::string_view key, std::string_view value) {
  return run_statement(
      db, fmt::format("could not save meta key {}", key),
      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

core::Status set_meta_if_absent(sqlite::Connection& db, std::string_view key, std::string_view value) {
  return run_statement(db, fmt::format("could not save meta key {}", key),
                       "INSERT OR IGNORE INTO meta (key, value) VALUES (?1, ?2)", key, value);
}

core::Result<std::int64_t> load_cursor(sqlite::Connection& db) {
  auto text = read_first_row<std::string>(db, "SELECT value FROM meta WHERE key = ?1",
                                          "could not read the sync cursor", read_record<std::string>,
                                          meta_key::kCursor);
  if (!text) return core::fail(std::move(text.error()));
  if (!*text) return 0;
  auto seq = core::parse_i64_text(**text);
  if (!seq) return core::fail(core::Error(seq.error()).context("could not read the sync cursor"));
  return *seq;
}

core::Status save_cursor(sqlite::Connection& db, std::int64_t seq) {
  return set_meta(db, meta_key::kCursor, std::to_string(seq));
}

core::Result<core::Uuid> load_default_conversation(sqlite::Connection& db) {
  auto stored = get_meta(db, meta_key::kDefaultConversation);
  if (!stored) {
    // Two first users at once keep whichever id was written first, and both return it.
    core::Uuid fresh = core::new_id();
    if (auto saved = set_meta_if_absent(db, meta_key::kDefaultConversation, fresh.to_string()); !saved)
      return core::fail(saved.error());
    stored = get_meta(db, meta_key::kDefaultConversation);
    if (!stored) return fresh;
  }
  auto id = core::parse_uuid_text(*stored);
  if (!id) return core::fail(core::Error(id.error()).context("saved default conversation is invalid"));
  return *id;
}

}  // namespace kiv::replica
