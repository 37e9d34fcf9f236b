/*
 * Times a loop of insert and commit on a fresh database file and turns the elapsed time into a
 * rate. A step that fails throws, so a returned figure covers every requested row.
 */
#pragma once
// The SQLite floor of catch-up: single-row commits of event-shaped rows into a table in WAL, one
// transaction per row as the replica applies events, with the given synchronous mode. Rows per second.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "sqlite/transaction.hpp"

namespace kiv::bench {

// The file is deleted before and after the run, so pass a disposable path; synchronous is pasted
// into the SQL as it stands.
inline double sqlite_commit_floor(const std::filesystem::path& file, int rows, const char* synchronous) {
  // A file left by a run that threw would make CREATE TABLE fail.
  std::filesystem::remove(file);
  auto db = sqlite::Connection::open(file.string());
  if (!db) throw std::runtime_error("could not open " + file.string());
  const std::string setup = std::string("PRAGMA journal_mode = WAL; PRAGMA synchronous = ") + synchronous +
                            "; CREATE TABLE events (seq INTEGER PRIMARY KEY, event_id TEXT NOT NULL UNIQUE, "
                            "device_id TEXT NOT NULL, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, "
                            "op TEXT NOT NULL, hlc_wall_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, "
                            "payload TEXT NOT NULL, created_at TEXT NOT NULL)";
  if (!db->exec(setup)) throw std::runtime_error("could not set up the floor table");
  // The clock starts here to keep opening and table creation out of the rate.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= rows; ++i) {
    auto tx = sqlite::Transaction::begin(*db, sqlite::Behavior::Immediate);
    if (!tx) throw std::runtime_error("could not begin");
    // ?2 fills both event_id and entity_id: row 1 gets e1 twice and wall time 1700000000001.
    auto done = db->execute(
        "INSERT INTO events VALUES (?1, ?2, '00000000-0000-4000-8000-000000000001', 'message', ?2, 'append', "
        "?3, 0, "
        "'{\"content\":\"catch-up message\",\"role\":\"user\"}', '2026-01-01T00:00:00+00:00')",
        i, "e" + std::to_string(i), 1700000000000 + i);
    if (!done || !tx->commit()) throw std::runtime_error("could not insert");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove(file);
  // The division is in floating point: 20000 rows in 2.5 s give 8000.
  return rows / seconds;
}

}  // namespace kiv::bench
