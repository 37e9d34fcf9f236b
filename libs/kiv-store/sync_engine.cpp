#include "kiv-store/sync_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <pqxx/pqxx>
#include <span>
#include <unordered_set>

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

// The conversation a message event writes to, when its payload names one.
std::optional<core::Uuid> message_conversation(const sync::NewEvent& e) {
  if (!e.payload.is_object()) return std::nullopt;
  auto it = e.payload.find("conversation_id");
  if (it == e.payload.end() || !it->is_string()) return std::nullopt;
  auto id = core::parse_uuid_text(it->get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return *id;
}

// Every lock the push needs before its content rows, taken first and in one order (device, its
// conversations by key, the owner's files and memories), so that two pushes never wait for each other
// in a circle; then the savepoint the push goes back to for an exact run. One round trip: the
// statements run in their order, and the numbers in them are keys computed here, never outside text.
void lock_push(pqxx::dbtransaction& tx, const AuthSession& session, std::span<const sync::NewEvent> events) {
  std::vector<std::int32_t> conversations;
  bool content = false;
  for (const auto& e : events) {
    if (e.op == sync::EventOp::Signal) continue;
    if (e.entity_type == sync::entity::kMessage) {
      if (auto id = message_conversation(e)) conversations.push_back(lock_key(*id));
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
// It is the last lock a push takes, outside any savepoint of the run (rolling one back would let it go).
void lock_log(pqxx::dbtransaction& tx, const AuthSession& session) {
  tx.exec(
      fmt::format("SELECT pg_advisory_xact_lock({}, {})", lock_space::kOwnerLog, lock_key(session.user_id)));
}

// ---- one push ----

// One run over the validated prefix of a batch, in one order: the content rows of the events the log
// takes, then the owner's log lock, then their log rows, then the high-water mark with the cursor and
// the audit row. A first run takes each step as it stands and gives way to an exact run at anything it
// cannot (a failing statement, a refusal, an event the log holds); an exact run wraps each step in a
// savepoint, which keeps what each step's rules keep.
struct Pusher {
  pqxx::dbtransaction& tx;
  const AuthSession& session;
  std::span<const sync::NewEvent> events;
  const std::vector<std::string>& payloads;
  const std::vector<std::size_t>& fresh;  // the events the log takes, by their place in the batch
  bool exact = false;

  bool gave_way = false;  // a first run that must go again exactly
  // An exact run whose log row of fresh[cut->first] failed: the push goes again without it and after.
  std::optional<std::pair<std::size_t, Failure>> cut{};
  PushOutcome out{};
  std::optional<core::ErrorKind> refused{};  // what an exact run refused of the events' content
  std::vector<std::pair<std::size_t, MaterialiseNote>> notes{};  // by event of fresh

  // What a first run cannot take sends it back for an exact run; what an exact run cannot (a lost
  // connection), and a deadlock in either, fails the transaction.
  Outcome<void> give_way(const Failure& failure) {
    if (exact || failure.is_transaction_rollback()) return std::unexpected(failure);
    gave_way = true;
    return {};
  }

  // A refusal of an event's content ends the run with the events before it taken (`refused`).
  Outcome<void> run(bool whole_batch) {
    try {
      std::size_t taken = fresh.size();
      if (auto content = content_rows(taken); !content || gave_way) return content;
      lock_log(tx, session);
      if (auto logged = log_rows(taken); !logged || gave_way || cut) return logged;
      if (refused || !whole_batch) return {};
      return tail();
    } catch (...) {
      return give_way(current_database_error());
    }
  }

  // The content rows of the fresh events in their order, each stretch of messages in one statement for
  // their conversations and one for the messages. In an exact run that stretch is a step in a savepoint
  // like any other; should it fail, its events go again one at a time. An exact run stops at the first
  // refused event, which leaves no row and takes no log row: the `taken` fresh events before it do.
  Outcome<void> content_rows(std::size_t& taken) {
    Materialising m{exact, {}};
    std::size_t singly_until = 0;  // events of a stretch that failed together
    for (std::size_t i = 0; i < fresh.size();) {
      std::size_t end = i + 1;
      Outcome<void> done;
      if (i >= singly_until && is_message(events[fresh[i]])) {
        std::vector<const sync::NewEvent*> run;
        for (end = i; end < fresh.size() && is_message(events[fresh[end]]); ++end)
          run.push_back(&events[fresh[end]]);
        if (!exact) {
          done = materialise_messages(tx, session, run, m);
        } else {
          auto written = together(run);
          if (!written) return std::unexpected(std::move(written.error()));
          if (!*written) {
            singly_until = end;
            continue;
          }
        }
      } else {
        done = materialise_accepted_event(tx, session, events[fresh[i]], m);
      }
      for (auto& note : m.notes) notes.emplace_back(i, std::move(note));
      m.notes.clear();
      if (!done) {
        if (!exact || done.error().store_error()) return give_way(done.error());
        refused = *done.error().refusal();
        taken = i;
        return {};
      }
      i = end;
    }
    return {};
  }

  // A stretch of messages of an exact run in a savepoint, written as a first run writes it: whether it
  // was, else its events go one at a time; a deadlock is the error.
  Outcome<bool> together(std::span<const sync::NewEvent* const> run) {
    if (run.size() < 2) return false;
    Savepoint point(tx, "push_messages");
    Materialising plain{false, {}};
    auto written = materialise_messages(tx, session, run, plain);
    if (!written) {
      if (written.error().is_transaction_rollback()) return std::unexpected(std::move(written.error()));
      return false;
    }
    point.release();
    return true;
  }

  EventInsert insert_of(std::size_t k) const {
    const auto& e = events[k];
    return EventInsert{e.event_id,    session.user_id, session.device_id,
                       e.entity_type, e.entity_id,     std::string(json::enum_text(e.op)),
                       payloads[k],   e.hlc_wall_ms,   e.hlc_counter};
  }

  // The log rows of the first `taken` fresh events in one statement. In an exact run a failing one is
  // looked for row by row: when what it holds is the cause, the push goes again without it; a fault of
  // the database fails the push.
  Outcome<void> log_rows(std::size_t taken) {
    std::vector<EventInsert> inserts;
    inserts.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) inserts.push_back(insert_of(fresh[i]));
    std::optional<Savepoint> point;
    if (exact) point.emplace(tx, "push_log");
    auto landed = insert_sync_events(tx, inserts);
    if (!landed) {
      if (!exact || landed.error().is_transaction_rollback()) return give_way(landed.error());
      point.reset();
      for (std::size_t i = 0; i < taken; ++i) {
        Savepoint row(tx, "push_log_row");
        auto one = insert_sync_events(tx, std::span(&inserts[i], 1));
        if (!one) {
          if (one.error().is_database_fault()) return std::unexpected(std::move(one.error()));
          cut.emplace(i, std::move(one.error()));
          return {};
        }
        row.release();
      }
      return give_way(landed.error());  // the statement failed and no row alone does: a lost connection
    }
    if (point) point->release();

    std::vector<std::int64_t> seqs(taken);
    for (std::size_t i = 0; i < taken; ++i) {
      // Under the device's lock every fresh event lands; a first run gives way should one not.
      if (!(*landed)[i]) {
        if (!exact) return give_way(Failure(core::ErrorKind::internal("a stored event again")));
        ++out.duplicates;
        continue;
      }
      seqs[i] = (*landed)[i]->seq;
      ++out.accepted;
      out.events.push_back(
          sync::as_sync_event(events[fresh[i]], seqs[i], session.device_id, (*landed)[i]->created_at));
    }
    out.duplicates += static_cast<std::uint32_t>(events.size() - fresh.size());
    auto log = log::get(kSyncLogTarget);
    for (const auto& [i, note] : notes) {
      if (i >= taken) continue;
      log->log(note.warning ? spdlog::level::warn : spdlog::level::info, "{} event={} {}={}", note.message,
               seqs[i], note.field, note.value);
    }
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
  // are handled as if it had come after them. Each payload is stored as validation wrote it.
  std::optional<core::ErrorKind> refusal;
  std::vector<std::string> payloads;
  payloads.reserve(events.size());
  for (const auto& event : events) {
    std::string payload;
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
    lock_push(tx, session, valid);
    for (bool exact = false;; exact = true) {
      const auto fresh = fresh_events(tx, session, valid, exact);
      Pusher pusher{tx, session, valid, payloads, fresh, exact};
      auto ran = pusher.run(!refusal);
      if (!ran) return std::unexpected(std::move(ran.error()));
      if (!pusher.gave_way && !pusher.cut) {
        out = std::move(pusher.out);
        if (pusher.refused) refusal = std::move(pusher.refused);
        break;
      }
      tx.exec("ROLLBACK TO SAVEPOINT push_first");
      if (pusher.cut) {
        valid = valid.first(fresh[pusher.cut->first]);
        refusal = *as_event_refusal(std::move(pusher.cut->second)).refusal();
      }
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
