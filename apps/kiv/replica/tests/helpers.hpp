#pragma once
// Shared helpers of the replica tests: temporary homes, results that must succeed, event builders, an
// in-process centre that numbers events, and small SQL probes.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/payloads.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "replica/events.hpp"
#include "replica/hlc.hpp"
#include "replica/outbox.hpp"
#include "sqlite/transaction.hpp"
#include "testing/must.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::replica::test {

namespace fs = std::filesystem;

class TempHome {
 public:
  const fs::path& dir() const { return tmp_.path(); }
  fs::path db() const { return db_path(tmp_.path()); }

 private:
  testing::TempDir tmp_;
};

using kiv::testing::must;

// The error chain of a result that must fail, joined by ": ".
template <class T>
std::string failure(const core::Result<T>& result) {
  if (result) return "<succeeded>";
  return result.error().joined();
}
inline std::string failure(const core::Status& status) {
  return status ? "<succeeded>" : status.error().joined();
}

inline sqlite::Connection open_db(const fs::path& path) {
  return must(open_local_db(path));
}

// One replicated event through the batch apply; one kept as not applied fails with its reason.
inline core::Status apply_one(sqlite::Connection& db, const sync::SyncEvent& e) {
  auto applied = apply_remote_events(db, std::span<const sync::SyncEvent>(&e, 1));
  if (!applied) return core::fail(std::move(applied.error()));
  if (!applied->not_applied.empty()) return core::fail(core::Error(applied->not_applied.front().reason));
  return {};
}

// An event made on this device, queued and materialised in one write transaction as the service
// records it.
inline core::Status record_local(sqlite::Connection& db, const core::Uuid& device_id,
                                 const sync::NewEvent& e) {
  auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
  if (!tx) return core::fail(db_error(tx.error()));
  if (auto queued = queue_event(db, e); !queued) return queued;
  if (auto applied = materialise_event(db, sync::as_sync_event(e, 0, device_id, core::now_utc())); !applied)
    return applied;
  if (auto committed = tx->commit(); !committed) return core::fail(db_error(committed.error()));
  return {};
}

// From now on, on this connection, a conversation row titled `title` fails to be written as a full disk
// does: a fault of the replica, not of the event.
inline void fail_conversations_titled(sqlite::Connection& db, const std::string& title) {
  auto full = [](sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_error_code(context, SQLITE_FULL);
  };
  ASSERT_EQ(
      sqlite3_create_function(db.handle(), "disk_full", 0, SQLITE_UTF8, nullptr, full, nullptr, nullptr),
      SQLITE_OK);
  auto trigger = db.exec("CREATE TEMP TRIGGER fail_title BEFORE INSERT ON conversations WHEN NEW.title = '" +
                         title + "' BEGIN SELECT disk_full(); END");
  ASSERT_TRUE(trigger) << trigger.error().display();
}

inline core::Uuid id(std::string_view text) {
  return *core::parse_uuid_text(text);
}
inline core::UtcTime at(std::string_view text) {
  return *core::parse_rfc3339(text);
}
inline json::Value js(std::string_view text) {
  return *json::parse_value(text);
}

// One integer or text from a query without parameters.
inline std::int64_t scalar(sqlite::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->expect_row()) throw std::runtime_error("probe failed: " + std::string(sql));
  return *stmt->column_int64(0);
}
inline std::optional<std::string> text_of_query(sqlite::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->expect_row()) throw std::runtime_error("probe failed: " + std::string(sql));
  return *stmt->column_opt_text(0);
}
inline void exec(sqlite::Connection& db, std::string_view sql) {
  if (auto done = db.exec(sql); !done) throw std::runtime_error("exec failed: " + done.error().display());
}

template <class P>
json::Value payload(const P& record) {
  return json::to_value(record);
}

inline sync::SyncEvent sync_event(std::int64_t seq, const core::Uuid& device, std::string_view type,
                                  const core::Uuid& entity, sync::EventOp op, json::Value body,
                                  std::int64_t wall_ms = 1000, std::uint32_t counter = 0) {
  sync::SyncEvent e;
  e.event_id = core::new_id();
  e.seq = seq;
  e.device_id = device;
  e.entity_type = std::string(type);
  e.entity_id = entity;
  e.op = op;
  e.hlc_wall_ms = wall_ms;
  e.hlc_counter = counter;
  e.payload = std::move(body);
  e.created_at = at("2025-03-01T09:30:00.250Z");
  return e;
}

inline sync::MemoryPayload memory_payload(std::string kind, std::string key, json::Value value,
                                          std::optional<json::Value> base = std::nullopt) {
  sync::MemoryPayload p;
  p.kind = std::move(kind);
  p.key = std::move(key);
  p.value = std::move(value);
  p.base_value = std::move(base);
  return p;
}

// A device's replica as the service uses it: local changes stamp the clock, queue the event and
// materialise it, each committing on its own.
struct Device {
  fs::path path;
  core::Uuid device_id = core::new_id();

  sqlite::Connection connect() const { return open_db(path); }

  sync::NewEvent record(std::string_view type, const core::Uuid& entity, sync::EventOp op,
                        json::Value body) const {
    auto db = connect();
    Hlc stamp{};
    must(tick_hlc(db, stamp));
    sync::NewEvent e;
    e.event_id = core::new_id();
    e.entity_type = std::string(type);
    e.entity_id = entity;
    e.op = op;
    e.hlc_wall_ms = stamp.wall_ms;
    e.hlc_counter = stamp.counter;
    e.payload = std::move(body);
    must(record_local(db, device_id, e));
    return e;
  }
};

// The centre's log: pushed events get increasing sequence numbers; pulls come in pages.
struct Centre {
  std::vector<sync::SyncEvent> log;

  std::size_t push(const Device& device) {
    auto db = device.connect();
    auto queued = must(read_outbox(db, 200));
    for (const auto& e : queued) {
      log.push_back(sync::as_sync_event(e, static_cast<std::int64_t>(log.size()) + 1, device.device_id,
                                        core::now_utc()));
      must(remove_outbox_event(db, e.event_id));
    }
    return queued.size();
  }

  // Pulls from the device's cursor in pages of `page` events, advancing the cursor after each page.
  std::size_t pull(const Device& device, std::size_t page = 200) {
    auto db = device.connect();
    std::size_t pulled = 0;
    while (true) {
      const auto cursor = static_cast<std::size_t>(must(load_cursor(db)));
      if (cursor >= log.size()) return pulled;
      const std::size_t n = std::min(page, log.size() - cursor);
      must(apply_remote_events(db, std::span<const sync::SyncEvent>(log.data() + cursor, n)));
      must(save_cursor(db, log[cursor + n - 1].seq));
      pulled += n;
    }
  }

  void sync(const Device& a, const Device& b) {
    push(a);
    push(b);
    pull(a);
    pull(b);
  }
};

}  // namespace kiv::replica::test
