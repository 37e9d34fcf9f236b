#include "kiv-store/sync_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <pqxx/pqxx>
#include <span>
#include <unordered_set>

#include "invariant/assert.hpp"
#include "json/api.hpp"
#include "kiv-core/time.hpp"
#include "kiv-store/auth.hpp"
#include "kiv-store/columns.hpp"
#include "kiv-store/live_notice.hpp"
#include "kiv-store/materialise.hpp"
#include "kiv-store/pg_values.hpp"
#include "kiv-store/savepoint.hpp"
#include "kiv-store/sync.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/pulled.hpp"
#include "kiv-sync/validate.hpp"
#include "log/log.hpp"
#include "pg/executor.hpp"

namespace kiv::store {

namespace {

// ---- locks ----

// 32 bits of a random id stand for it: two ids sharing them only queue behind each other.
std::int32_t lock_key(const core::Uuid& id) {
  std::uint32_t k = 0;
  for (int i = 0; i < 4; ++i) k = (k << 8) | id.bytes[static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(k);
}

bool is_content_type(std::string_view type) {
  return type == sync::entity::kFile || type == sync::entity::kFileChunk ||
         type == sync::entity::kMemoryItem || type == sync::entity::kMemoryConflict;
}

bool is_message(const sync::NewEvent& e) {
  return e.op != sync::EventOp::Signal && e.entity_type == sync::entity::kMessage;
}

// Every lock the push needs before its content rows, taken first and in one order (device, its
// conversations by key, the owner's files and memories), so that two pushes never wait for each other
// in a circle; then the savepoint the push goes back to for an exact run. One round trip: the
// statements run in their order, and the numbers in them are keys computed here, never outside text.
void lock_push(pqxx::dbtransaction& tx, const AuthSession& session, std::span<const sync::NewEvent> events,
               std::span<const sync::CheckedPayload> payloads) {
  std::vector<std::int32_t> conversations;
  bool content = false;
  for (std::size_t k = 0; k < events.size(); ++k) {
    const auto& e = events[k];
    if (e.op == sync::EventOp::Signal) continue;
    if (e.entity_type == sync::entity::kMessage) {
      if (const auto* p = std::get_if<sync::MessagePayload>(&payloads[k].record))
        conversations.push_back(lock_key(p->conversation_id));
    } else if (e.entity_type == sync::entity::kConversation) {
      conversations.push_back(lock_key(e.entity_id));
    } else if (is_content_type(e.entity_type)) {
      content = true;
    }
  }
  std::sort(conversations.begin(), conversations.end());
  conversations.erase(std::unique(conversations.begin(), conversations.end()), conversations.end());
  std::string sql;
  auto lock = [&](int space, std::int32_t key) {
    fmt::format_to(std::back_inserter(sql), "SELECT pg_advisory_xact_lock({}, {}); ", space, key);
  };
  lock(lock_space::kDevicePush, lock_key(session.device_id));
  for (auto k : conversations) lock(lock_space::kConversation, k);
  if (content) lock(lock_space::kOwnerContent, lock_key(session.user_id));
  sql += "SAVEPOINT push_first";
  tx.exec(sql);
}

// The events the log takes, by their place in the batch: the first sighting of each event id and, for
// an exact run, only those the log does not hold yet. Under the device's lock no other push of the
// device adds to the log meanwhile; a first run learns of a logged one from its insert instead.
std::vector<std::size_t> fresh_events(pqxx::dbtransaction& tx, const AuthSession& session,
                                      std::span<const sync::NewEvent> events, bool exact) {
  std::unordered_set<core::Uuid> logged;
  if (exact) {
    std::string ids = "{";
    for (const auto& e : events) ids += (ids.size() > 1 ? "," : "") + e.event_id.to_string();
    ids += "}";
    auto rows =
        tx.exec_params("SELECT event_id FROM sync_events WHERE device_id = $1 AND event_id = ANY($2::uuid[])",
                       session.device_id.to_string(), ids);
    for (const auto& row : rows) logged.insert(read_uuid(row[0]));
  }
  std::vector<std::size_t> fresh;
  std::unordered_set<core::Uuid> seen;
  for (std::size_t k = 0; k < events.size(); ++k)
    if (seen.insert(events[k].event_id).second && !logged.contains(events[k].event_id)) fresh.push_back(k);
  return fresh;
}

// The owner's log lock, taken before the push's first log row and held to its commit: the owner's
// pushes draw their sequence numbers and commit one after another, so an event becomes visible only
// after every event of the owner below it, and a pull that has read up to some seq has seen all below.
// It is taken outside any savepoint of the run (rolling one back would let it go): by a first run last,
// after its content rows; by an exact run first, before its events, whose rows the locks of lock_push
// keep from any other push.
void lock_log(pqxx::dbtransaction& tx, const AuthSession& session) {
  tx.exec(
      fmt::format("SELECT pg_advisory_xact_lock({}, {})", lock_space::kOwnerLog, lock_key(session.user_id)));
}

// ---- one push ----

// One run over the validated prefix of a batch. A first run takes the steps as they stand, in one
// order: the content rows of the events the log takes, then the owner's log lock, their log rows, then
// the high-water mark with the cursor and the audit row; at anything it cannot take (a failing
// statement, a refusal, an event the log holds) it gives way to an exact run. An exact run takes the
// log lock, then the fresh events one at a time, each event's content rows and log row in a savepoint
// of its own (and each content store's work in one inside it): the first event refused for what it
// holds leaves nothing and ends the run with the events before it taken (`refused`).
struct Pusher {
  pqxx::dbtransaction& tx;
  const AuthSession& session;
  std::span<const sync::NewEvent> events;
  std::span<const sync::CheckedPayload> payloads;
  const std::vector<std::size_t>& fresh;  // the events the log takes, by their place in the batch
  bool exact = false;

  bool gave_way = false;  // a first run that must go again exactly
  PushOutcome out{};
  std::optional<core::ErrorKind> refused{};

  // What a first run cannot take sends it back for an exact run; what an exact run cannot (a lost
  // connection), and a deadlock in either, fails the transaction.
  Outcome<void> give_way(const Failure& failure) {
    if (exact || failure.is_transaction_rollback()) return std::unexpected(failure);
    gave_way = true;
    return {};
  }

  Outcome<void> run(bool whole_batch) {
    try {
      if (auto rows = exact ? one_at_a_time() : together(); !rows || gave_way || refused) return rows;
      if (!whole_batch) return {};
      return tail();
    } catch (...) {
      return give_way(current_database_error());
    }
  }

  PushedEvent pushed(std::size_t k) const { return {&events[k], &payloads[k]}; }

  EventInsert insert_of(std::size_t k) const {
    const auto& e = events[k];
    return EventInsert{e.event_id,       session.user_id, session.device_id,
                       e.entity_type,    e.entity_id,     std::string(json::enum_text(e.op)),
                       payloads[k].text, e.hlc_wall_ms,   e.hlc_counter};
  }

  // The log row of fresh[i] landed: the event is accepted, and what its content stores noted is logged
  // with its seq.
  void accept(std::size_t i, const InsertedEvent& landed, std::span<const MaterialiseNote> notes) {
    ++out.accepted;
    out.events.push_back(
        sync::as_sync_event(events[fresh[i]], landed.seq, session.device_id, landed.created_at));
    auto log = log::get(kSyncLogTarget);
    for (const auto& note : notes)
      log->log(note.warning ? spdlog::level::warn : spdlog::level::info, "{} event={} {}={}", note.message,
               landed.seq, note.field, note.value);
  }

  // The first run: the content rows of the fresh events in their order, each stretch of messages in one
  // statement for their conversations and one for the messages; then the log rows in one statement.
  Outcome<void> together() {
    Materialising m{false, {}};
    std::vector<std::vector<MaterialiseNote>> notes(fresh.size());
    for (std::size_t i = 0; i < fresh.size();) {
      std::size_t end = i + 1;
      Outcome<void> done;
      if (is_message(events[fresh[i]])) {
        std::vector<PushedEvent> run;
        for (end = i; end < fresh.size() && is_message(events[fresh[end]]); ++end)
          run.push_back(pushed(fresh[end]));
        done = materialise_messages(tx, session, run, m);
      } else {
        done = materialise_accepted_event(tx, session, pushed(fresh[i]), m);
      }
      if (!done) return give_way(done.error());
      notes[i] = std::exchange(m.notes, {});
      i = end;
    }
    lock_log(tx, session);
    std::vector<EventInsert> inserts;
    inserts.reserve(fresh.size());
    for (auto k : fresh) inserts.push_back(insert_of(k));
    auto landed = insert_sync_events(tx, inserts);
    if (!landed) return give_way(landed.error());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      // An event the log holds already: the exact run leaves it out.
      if (!(*landed)[i]) return give_way(Failure(core::ErrorKind::internal("a stored event again")));
      accept(i, *(*landed)[i], notes[i]);
    }
    out.duplicates = static_cast<std::uint32_t>(events.size() - fresh.size());
    return {};
  }

  // The exact run's rows, event by event.
  Outcome<void> one_at_a_time() {
    lock_log(tx, session);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      Savepoint point(tx, "push_event");
      Materialising m{true, {}};
      if (auto content = materialise_accepted_event(tx, session, pushed(fresh[i]), m); !content)
        return refuse(std::move(content.error()));
      const auto insert = insert_of(fresh[i]);
      auto landed = insert_sync_events(tx, std::span(&insert, 1));
      if (!landed) return refuse(as_event_refusal(std::move(landed.error())));
      // Under the device's lock every fresh event lands: the log held none of them before this run.
      KIV_ASSERT((*landed)[0].has_value());
      point.release();
      accept(i, *(*landed)[0], m.notes);
    }
    out.duplicates = static_cast<std::uint32_t>(events.size() - fresh.size());
    return {};
  }

  // An event's refusal ends an exact run with the events before it; anything else fails the push.
  Outcome<void> refuse(Failure failure) {
    const auto* refusal = failure.refusal();
    if (!refusal) return std::unexpected(std::move(failure));
    refused = *refusal;
    return {};
  }

  // After the whole batch: the high-water mark, the cursor when anything was accepted, the audit row.
  // In an exact run a failure of what was written keeps every event and the cursor row as it was, a
  // fault of the database fails the push, and a failed audit row is only logged.
  Outcome<void> tail() {
    std::optional<Savepoint> point;
    if (exact) point.emplace(tx, "push_tail");
    auto mark = read_high_water_moving_cursor(tx, session.user_id, session.device_id, out.accepted > 0);
    if (!mark) {
      if (!exact || mark.error().is_database_fault()) return give_way(mark.error());
      return std::unexpected(as_refusal(std::move(mark.error())));
    }
    if (point) point->release();
    out.next_seq = *mark;
    if (out.accepted == 0) return {};
    json::Value detail = {
        {"accepted", out.accepted}, {"duplicates", out.duplicates}, {"next_seq", out.next_seq}};
    if (exact) {
      write_audit_log(tx, session.user_id, session.device_id, "sync.push", detail);
    } else if (auto written = insert_audit_log(tx, session.user_id, session.device_id, "sync.push", detail);
               !written) {
      return give_way(written.error());
    }
    return {};
  }
};

}  // namespace

Outcome<PushOutcome> SyncEngine::push(pqxx::dbtransaction& tx, const AuthSession& session,
                                      const std::vector<sync::NewEvent>& events) const {
  if (events.empty()) return PushOutcome{};
  if (events.size() > max_batch_events)
    return std::unexpected(Failure(core::ErrorKind::payload_too_large(
        fmt::format("batch of {} events exceeds the limit of {}", events.size(), max_batch_events))));
  // Validation reads nothing of the database, so it runs first: the events before the first refusal
  // are handled as if it had come after them. Each payload is stored as validation wrote it, and its
  // content rows are written from the record validation read.
  std::optional<core::ErrorKind> refusal;
  std::vector<sync::CheckedPayload> payloads;
  payloads.reserve(events.size());
  for (const auto& event : events) {
    sync::CheckedPayload payload;
    if (auto refused = sync::validate_event(event, max_payload_bytes, core::now_ms(), payload)) {
      refusal = std::move(refused);
      break;
    }
    payloads.push_back(std::move(payload));
  }
  std::span<const sync::NewEvent> valid(events.data(), payloads.size());
  if (valid.empty()) return std::unexpected(Failure(std::move(*refusal)));

  PushOutcome out;
  try {
    lock_push(tx, session, valid, payloads);
    for (bool exact = false;; exact = true) {
      const auto fresh = fresh_events(tx, session, valid, exact);
      Pusher pusher{tx, session, valid, payloads, fresh, exact};
      auto ran = pusher.run(!refusal);
      if (!ran) return std::unexpected(std::move(ran.error()));
      if (!pusher.gave_way) {
        out = std::move(pusher.out);
        if (pusher.refused) refusal = std::move(pusher.refused);
        break;
      }
      tx.exec("ROLLBACK TO SAVEPOINT push_first");
    }
  } catch (...) {
    return std::unexpected(Failure(current_database_error()));
  }
  // The events before a refusal commit with it, and are announced like any others.
  if (!out.events.empty()) {
    auto [low, high] = std::minmax_element(out.events.begin(), out.events.end(),
                                           [](const auto& a, const auto& b) { return a.seq < b.seq; });
    EventsNotice notice{session.user_id, low->seq, high->seq};
    if (auto told = notify_live(tx, notice); !told) return std::unexpected(Failure(std::move(told.error())));
  }
  if (refusal) return std::unexpected(Failure(std::move(*refusal)));
  return out;
}

boost::asio::awaitable<Outcome<PushOutcome>> SyncEngine::push(
    pg::Executor& db, TokenHash hash, const std::vector<sync::NewEvent>& events) const {
  auto out = co_await db.run([&](pqxx::connection& c) -> Outcome<PushOutcome> {
    // The session is held in the transaction that writes the events: its revocation comes before or
    // after them, never between the check and the write. Only the push's own store errors are mapped.
    bool looked_up = false;
    auto pushed = pg::with_transaction(c, [&](pqxx::dbtransaction& tx) -> Outcome<PushOutcome> {
      looked_up = false;
      auto session = hold_session_by_token_hash(tx, hash);
      if (!session) return std::unexpected(Failure(std::move(session.error())));
      if (!*session) return std::unexpected(Failure(NoSession{}));
      looked_up = true;
      return push(tx, **session, events);
    });
    if (!pushed && looked_up) return std::unexpected(as_refusal(std::move(pushed.error())));
    return pushed;
  });
  if (!out) co_return std::unexpected(Failure(StoreError::from_database(std::move(out.error()))));
  co_return std::move(*out);
}

// ---- pull ----

namespace {

// Rows in their written form: the array of their events.
Outcome<std::string> written_events(std::span<const SyncEventText> rows) {
  // Every payload reads before any op is judged, as when the rows are read whole. Each is rewritten
  // straight from the database's text, or, for texts that need it, read and written again.
  std::string payloads;
  std::vector<std::size_t> payload_ends;
  payload_ends.reserve(rows.size());
  std::size_t stored = 0;
  for (const auto& row : rows) stored += row.payload.size();
  payloads.reserve(stored);
  for (const auto& row : rows) {
    const std::size_t begin = payloads.size();
    if (!json::append_compact(payloads, row.payload)) {
      payloads.resize(begin);
      auto value = json::parse_value(row.payload);
      if (!value)
        return std::unexpected(
            Failure(StoreError::from_database(pg::Error{"column payload: " + value.error().text(), {}, {}})));
      json::write_value(payloads, *value);
    }
    payload_ends.push_back(payloads.size());
  }
  std::string text;
  text.reserve(payloads.size() + rows.size() * 320);
  text.push_back('[');
  std::size_t payload_begin = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    auto op = json::enum_parse<sync::EventOp>(row.op);
    if (!op)
      return std::unexpected(Failure(core::ErrorKind::invalid_input(fmt::format("unknown op: {}", row.op))));
    const std::string_view payload(payloads.data() + payload_begin, payload_ends[i] - payload_begin);
    payload_begin = payload_ends[i];
    sync::WrittenSyncEvent event{sync::UuidText{row.event_id},
                                 row.seq,
                                 sync::UuidText{row.device_id},
                                 sync::StringText{row.entity_type},
                                 sync::UuidText{row.entity_id},
                                 *op,
                                 row.hlc_wall_ms,
                                 row.hlc_counter > 0 ? static_cast<std::uint32_t>(row.hlc_counter) : 0u,
                                 sync::JsonText{payload},
                                 sync::TimeText{row.created_at}};
    if (i > 0) text.push_back(',');
    json::Codec<sync::WrittenSyncEvent>::write(text, event);
  }
  text.push_back(']');
  return text;
}

}  // namespace

boost::asio::awaitable<Outcome<PullOutcome>> SyncEngine::pull(pg::Executor& db, TokenHash hash,
                                                              std::int64_t since,
                                                              std::optional<std::uint32_t> limit) const {
  const auto window = sync::pull_window(since, limit);
  auto call = session_page_call(hash, window.since, window.limit, static_cast<std::int64_t>(max_page_bytes));
  auto rows = co_await db.run_here(std::move(call));
  if (!rows) co_return std::unexpected(Failure(StoreError::from_database(std::move(rows.error()))));
  auto page = read_session_page(std::move(*rows));
  if (!page) co_return std::unexpected(Failure(std::move(page.error())));
  if (!*page) co_return std::unexpected(Failure(NoSession{}));
  // The page is written after the connection is back in the pool.
  auto written = written_events((*page)->rows);
  if (!written) co_return std::unexpected(std::move(written.error()));
  const auto& page_rows = (*page)->rows;
  PullOutcome out;
  out.events.text = std::move(*written);
  out.count = page_rows.size();
  out.next_seq = page_rows.empty() ? window.since : page_rows.back().seq;
  // A page the budget cut short says so as a full one does.
  out.has_more = page_rows.size() == window.limit || page_rows.size() < (*page)->unbudgeted;
  co_return out;
}

Outcome<std::vector<LiveEventFrame>> SyncEngine::live_frames(pqxx::transaction_base& tx,
                                                             const core::Uuid& user_id, std::int64_t after,
                                                             std::int64_t through, std::int64_t limit) const {
  auto page =
      select_user_events(tx, user_id, after, through, limit, static_cast<std::int64_t>(max_page_bytes));
  if (!page) return std::unexpected(Failure(std::move(page.error())));
  std::vector<LiveEventFrame> frames;
  frames.reserve(page->rows.size());
  for (const auto& row : page->rows) {
    auto written = written_events(std::span<const SyncEventText>(&row, 1));
    if (!written) return std::unexpected(std::move(written.error()));
    sync::PulledEventsFrame frame = sync::PulledEvents{json::Verbatim{std::move(*written)}, row.seq};
    frames.push_back(LiveEventFrame{row.seq, json::to_text(frame)});
  }
  return frames;
}

}  // namespace kiv::store
