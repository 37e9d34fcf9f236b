#include "kiv-store/sync_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <pqxx/pqxx>
#include <span>
#include <unordered_set>

#include "json/api.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-store/auth.hpp"
#include "kiv-store/conversations.hpp"
#include "kiv-store/live_notice.hpp"
#include "kiv-store/materialise.hpp"
#include "kiv-store/pg_values.hpp"
#include "kiv-store/pulled.hpp"
#include "kiv-store/savepoint.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/payloads.hpp"
#include "kiv-sync/validate.hpp"
#include "pg/executor.hpp"

namespace kiv::store {

namespace {

using PushResult = SyncResult<PushOutcome>;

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

// The conversation a message event writes to, when its payload names one.
std::optional<core::Uuid> message_conversation(const sync::NewEvent& e) {
  if (!e.payload.is_object()) return std::nullopt;
  auto it = e.payload.find("conversation_id");
  if (it == e.payload.end() || !it->is_string()) return std::nullopt;
  auto id = core::parse_uuid_text(it->get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return *id;
}

// Every lock the push needs, taken first and in one order (device, its conversations by key, the
// owner's files and memories), so that two pushes never wait for each other in a circle; then the
// savepoint of the push's first attempt. The owner's log lock comes after all of them (lock_log). One
// round trip: the statements run in their order, and the numbers in them are keys computed here, never
// outside text.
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

// The owner's log lock, taken before the push's first log row and held to its commit: the owner's
// pushes draw their sequence numbers and commit one after another, so an event becomes visible only
// after every event of the owner below it, and a pull that has read up to some seq has seen all below.
// Taken again it is only counted again.
void lock_log(pqxx::dbtransaction& tx, const AuthSession& session) {
  tx.exec(
      fmt::format("SELECT pg_advisory_xact_lock({}, {})", lock_space::kOwnerLog, lock_key(session.user_id)));
}

// ---- one push ----

// A push goes first without a savepoint per step; any step it cannot take as it stands (a refusal, a
// failing statement) sends it back to its first savepoint for an exact run, every step in a savepoint
// of its own, which keeps what each step's rules keep.
struct Pusher {
  pqxx::dbtransaction& tx;
  const AuthSession& session;
  std::span<const sync::NewEvent> events;  // the validated prefix of the batch
  const std::vector<std::string>& payloads;
  bool exact = false;
  bool needs_exact = false;  // a first run that must give way to an exact one
  bool holds_log = false;    // the owner's log lock is taken
  PushOutcome out{};
  std::unordered_set<core::Uuid> seen{};  // event ids of this push handled so far

  EventInsert insert_of(std::size_t k) const {
    const auto& e = events[k];
    return EventInsert{e.event_id,    session.user_id, session.device_id,
                       e.entity_type, e.entity_id,     std::string(json::enum_text(e.op)),
                       payloads[k],   e.hlc_wall_ms,   e.hlc_counter};
  }

  sync::SyncEvent stored_of(std::size_t k, const InsertedEvent& at) const {
    return sync::as_sync_event(events[k], at.seq, session.device_id, at.created_at);
  }

  // An event whose only content is its log row, or a message: a run of them goes in a few statements.
  static bool runs_together(const sync::NewEvent& e) {
    if (e.op == sync::EventOp::Signal) return true;
    return !is_content_type(e.entity_type) && e.entity_type != sync::entity::kConversation;
  }

  // None when the push goes on; the refusal that ends it; or the failure that rolls it all back.
  using Step = StoreResult<std::optional<core::ErrorKind>>;

  Step go_exact() {
    needs_exact = true;
    return Step(std::optional<core::ErrorKind>{});
  }

  // A failure of a step: the whole transaction again after a deadlock, else the exact run.
  Step failed(StoreError error) {
    if (error.is_transaction_rollback() || exact) return std::unexpected(std::move(error));
    return go_exact();
  }

  Step run() {
    std::size_t k = 0;
    while (k < events.size()) {
      if (!runs_together(events[k])) {
        auto step = one(k++);
        if (!step || *step || needs_exact) return step;
        continue;
      }
      std::size_t end = k;
      while (end < events.size() && runs_together(events[end])) ++end;
      auto together = run_together(k, end);
      if (!together) {
        if (together.error().is_transaction_rollback()) return std::unexpected(std::move(together.error()));
        if (!exact) return go_exact();
        // Something in the run was refused: the run again, one event at a time, finds what.
        for (; k < end; ++k) {
          auto step = one(k);
          if (!step || *step) return step;
        }
      }
      k = end;
    }
    return std::nullopt;
  }

  // The owner's log lock, once per run of the push. A first run takes it outside any savepoint, an
  // exact one before it starts.
  void log_locked() {
    if (holds_log) return;
    lock_log(tx, session);
    holds_log = true;
  }

  // The conversations and messages of the message events among ks, one statement each.
  StoreStatus write_messages(const std::vector<std::size_t>& ks) {
    std::vector<ConversationUpsert> conversations;
    std::vector<MessageInsert> messages;
    std::unordered_set<core::Uuid> message_ids;
    for (std::size_t k : ks) {
      const auto& e = events[k];
      if (e.op == sync::EventOp::Signal || e.entity_type != sync::entity::kMessage) continue;
      auto p = sync::read_payload<sync::MessagePayload>(e.payload);
      if (!p)
        return std::unexpected(StoreError::from_kind(core::ErrorKind::invalid_input("message payload")));
      // The last title given for a conversation is the one it keeps.
      auto c = std::find_if(conversations.begin(), conversations.end(),
                            [&](const ConversationUpsert& u) { return u.id == p->conversation_id; });
      if (c == conversations.end()) {
        conversations.push_back({p->conversation_id, p->conversation_title});
      } else if (p->conversation_title) {
        c->title = p->conversation_title;
      }
      if (!message_ids.insert(e.entity_id).second) continue;
      messages.push_back(MessageInsert{e.entity_id, p->conversation_id, session.user_id, session.device_id,
                                       std::string(core::text_of(p->role)), std::move(p->content),
                                       std::move(p->agent_id), e.hlc_wall_ms, e.hlc_counter});
    }
    std::sort(conversations.begin(), conversations.end(),
              [](const ConversationUpsert& a, const ConversationUpsert& b) { return a.id < b.id; });
    if (auto up = upsert_conversations(tx, session.user_id, session.device_id, conversations); !up)
      return std::unexpected(std::move(up.error()));
    return insert_messages(tx, messages);
  }

  // The events [from, to): their log rows in one statement, their messages' conversations and messages
  // in one each. A first run writes the messages before the log rows, so that the owner's log lock is
  // held only from there to the commit, and gives way when any log row does not land (a duplicate); an
  // exact run writes the log rows first, inside one savepoint, so any failure undoes the whole run.
  StoreStatus run_together(std::size_t from, std::size_t to) {
    try {
      std::optional<Savepoint> point;
      if (exact) point.emplace(tx, "push_run");
      std::vector<std::size_t> fresh;  // first sightings of an event id in this push
      std::vector<EventInsert> inserts;
      std::unordered_set<core::Uuid> run_seen;
      for (std::size_t k = from; k < to; ++k) {
        if (seen.contains(events[k].event_id) || !run_seen.insert(events[k].event_id).second) continue;
        fresh.push_back(k);
        inserts.push_back(insert_of(k));
      }
      if (!exact)
        if (auto written = write_messages(fresh); !written) return written;
      log_locked();
      auto landed = insert_sync_events(tx, inserts);
      if (!landed) return std::unexpected(std::move(landed.error()));

      std::vector<sync::SyncEvent> accepted;
      std::vector<std::size_t> accepted_at;
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (!(*landed)[i]) {
          if (!exact)
            return std::unexpected(StoreError::from_kind(core::ErrorKind::internal("a stored event again")));
          continue;
        }
        accepted.push_back(stored_of(fresh[i], *(*landed)[i]));
        accepted_at.push_back(fresh[i]);
      }
      if (exact)
        if (auto written = write_messages(accepted_at); !written) return written;
      if (point) point->release();

      for (std::size_t k = from; k < to; ++k) seen.insert(events[k].event_id);
      out.accepted += static_cast<std::uint32_t>(accepted.size());
      out.duplicates += static_cast<std::uint32_t>((to - from) - accepted.size());
      for (auto& e : accepted) out.events.push_back(std::move(e));
      return {};
    } catch (...) {
      return std::unexpected(current_database_error());
    }
  }

  // Event k by itself; in an exact run its log row in a savepoint, then its materialisation in
  // another, so that a refused materialisation keeps the log row.
  Step one(std::size_t k) {
    const auto& e = events[k];
    if (!seen.insert(e.event_id).second) {
      ++out.duplicates;
      return std::nullopt;
    }
    try {
      std::optional<Savepoint> logged;
      if (exact) logged.emplace(tx, "push_event");
      log_locked();
      EventInsert insert = insert_of(k);
      auto landed = insert_sync_events(tx, std::span<const EventInsert>(&insert, 1));
      if (!landed) {
        if (landed.error().is_transaction_rollback() || !exact) return failed(std::move(landed.error()));
        return Step(map_store_error(landed.error()));
      }
      if (logged) logged->release();
      if (!(*landed)[0]) {
        ++out.duplicates;
        return std::nullopt;
      }
      ++out.accepted;
      auto stored = stored_of(k, *(*landed)[0]);
      std::optional<Savepoint> materialising;
      if (exact) materialising.emplace(tx, "push_materialise");
      auto done = materialise_accepted_event(tx, session, stored, e);
      if (!done) return failed(std::move(done.error()));
      if (!*done) return exact ? Step(done->error()) : go_exact();
      if (materialising) materialising->release();
      out.events.push_back(std::move(stored));
      return std::nullopt;
    } catch (...) {
      return failed(current_database_error());
    }
  }

  // After the whole batch: the high-water mark, the cursor when anything was accepted, the audit row.
  // In an exact run a failure keeps every event and the cursor row as it was, and a failed audit row
  // is only logged.
  Step finish(PushAudit audit) {
    try {
      std::optional<Savepoint> tail;
      if (exact) tail.emplace(tx, "push_tail");
      log_locked();  // no push of the owner below the mark is still open
      auto mark = read_high_water_moving_cursor(tx, session.user_id, session.device_id, out.accepted > 0);
      if (!mark) {
        if (mark.error().is_transaction_rollback() || !exact) return failed(std::move(mark.error()));
        return Step(map_store_error(mark.error()));
      }
      if (tail) tail->release();
      out.next_seq = *mark;
      if (out.accepted == 0 || audit == PushAudit::Skip) return std::nullopt;
      json::Value detail = {
          {"accepted", out.accepted}, {"duplicates", out.duplicates}, {"next_seq", out.next_seq}};
      if (exact) {
        write_audit_log(tx, session.user_id, session.device_id, "sync.push", detail);
      } else if (auto written = insert_audit_log(tx, session.user_id, session.device_id, "sync.push", detail);
                 !written) {
        return failed(std::move(written.error()));
      }
      return std::nullopt;
    } catch (...) {
      return failed(current_database_error());
    }
  }
};

// A push over the validated prefix: the first run, or, when it gives way, the exact one.
StoreResult<std::optional<core::ErrorKind>> push_prefix(pqxx::dbtransaction& tx, const AuthSession& session,
                                                        std::span<const sync::NewEvent> valid,
                                                        const std::vector<std::string>& payloads,
                                                        bool whole_batch, PushAudit audit, PushOutcome& out) {
  for (bool exact : {false, true}) {
    Pusher pusher{tx, session, valid, payloads, exact};
    if (exact) {
      // Outside every savepoint of the run, so that none of them lets it go.
      try {
        pusher.log_locked();
      } catch (...) {
        return std::unexpected(current_database_error());
      }
    }
    auto stopped = pusher.run();
    if (stopped && !*stopped && !pusher.needs_exact && whole_batch) stopped = pusher.finish(audit);
    if (!stopped) return stopped;
    if (pusher.needs_exact) {
      try {
        tx.exec("ROLLBACK TO SAVEPOINT push_first");
      } catch (...) {
        return std::unexpected(current_database_error());
      }
      continue;
    }
    out = std::move(pusher.out);
    return stopped;
  }
  return std::optional<core::ErrorKind>{};
}

}  // namespace

StoreResult<SyncResult<PushOutcome>> SyncEngine::push(pqxx::dbtransaction& tx, const AuthSession& session,
                                                      const std::vector<sync::NewEvent>& events,
                                                      PushAudit audit) const {
  if (events.empty()) return PushResult(PushOutcome{});
  if (events.size() > max_batch_events)
    return PushResult(std::unexpect,
                      core::ErrorKind::payload_too_large(fmt::format(
                          "batch of {} events exceeds the limit of {}", events.size(), max_batch_events)));
  // Validation reads nothing of the database, so it runs first: the events before the first refusal
  // are handled as if it had come after them.
  std::optional<core::ErrorKind> refusal;
  std::vector<std::string> payloads;
  payloads.reserve(events.size());
  for (const auto& event : events) {
    if (auto refused = sync::validate_event(event, max_payload_bytes)) {
      refusal = std::move(refused);
      break;
    }
    std::string payload;
    payload.reserve(128);
    try {
      payload = event.payload.dump();
    } catch (const std::exception& e) {
      refusal = core::ErrorKind::invalid_input(fmt::format("payload not JSON-serialisable: {}", e.what()));
      break;
    }
    payloads.push_back(std::move(payload));
  }
  const std::span<const sync::NewEvent> valid(events.data(), payloads.size());
  if (valid.empty()) return PushResult(std::unexpect, std::move(*refusal));
  try {
    lock_push(tx, session, valid);
  } catch (...) {
    return std::unexpected(current_database_error());
  }

  PushOutcome out;
  auto stopped = push_prefix(tx, session, valid, payloads, !refusal, audit, out);
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  if (*stopped) return PushResult(std::unexpect, std::move(**stopped));
  if (refusal) return PushResult(std::unexpect, std::move(*refusal));
  if (!out.events.empty()) {
    auto [low, high] = std::minmax_element(out.events.begin(), out.events.end(),
                                           [](const auto& a, const auto& b) { return a.seq < b.seq; });
    EventsNotice notice{session.user_id, low->seq, high->seq};
    if (auto told = notify_live(tx, notice); !told) return std::unexpected(std::move(told.error()));
  }
  return PushResult(std::move(out));
}

// ---- pull ----

namespace {

// Rows in their written form: the array of their events.
StoreResult<SyncResult<std::string>> written_events(std::span<const SyncEventText> rows) {
  using Out = SyncResult<std::string>;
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
            StoreError::from_database(pg::Error{"column payload: " + value.error().text(), {}, {}}));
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
    if (!op) return Out(std::unexpect, core::ErrorKind::invalid_input(fmt::format("unknown op: {}", row.op)));
    const std::string_view payload(payloads.data() + payload_begin, payload_ends[i] - payload_begin);
    payload_begin = payload_ends[i];
    WrittenSyncEvent event{
        UuidText{row.event_id},  row.seq,
        UuidText{row.device_id}, StringText{row.entity_type},
        UuidText{row.entity_id}, *op,
        row.hlc_wall_ms,         row.hlc_counter > 0 ? static_cast<std::uint32_t>(row.hlc_counter) : 0u,
        JsonText{payload},       TimeText{row.created_at}};
    if (i > 0) text.push_back(',');
    json::Codec<WrittenSyncEvent>::write(text, event);
  }
  text.push_back(']');
  return Out(std::move(text));
}

// The page's rows in their written form.
StoreResult<SyncResult<PullOutcome>> written_page(const EventPage& page, const sync::PullWindow& window) {
  using Out = SyncResult<PullOutcome>;
  const auto& rows = page.rows;
  auto written = written_events(rows);
  if (!written) return std::unexpected(std::move(written.error()));
  if (!*written) return Out(std::unexpect, std::move(written->error()));
  PullOutcome out;
  out.events.text = std::move(**written);
  out.count = rows.size();
  out.next_seq = rows.empty() ? window.since : rows.back().seq;
  out.has_more = rows.size() == window.limit;
  return Out(std::move(out));
}

}  // namespace

StoreResult<SyncResult<PullOutcome>> SyncEngine::pull(pqxx::transaction_base& tx, const AuthSession& session,
                                                      std::int64_t since,
                                                      std::optional<std::uint32_t> limit) const {
  auto window = sync::pull_window(since, limit);
  auto page = select_page_moving_cursor(tx, session.user_id, session.device_id, window.since, window.limit);
  if (!page) return std::unexpected(std::move(page.error()));
  return written_page(*page, window);
}

StoreResult<std::optional<SessionPull>> SyncEngine::pull_for_token(pqxx::transaction_base& tx,
                                                                   const TokenHash& hash, std::int64_t since,
                                                                   std::optional<std::uint32_t> limit) const {
  auto window = sync::pull_window(since, limit);
  auto page = select_session_page_moving_cursor(tx, hash, window.since, window.limit);
  if (!page) return std::unexpected(std::move(page.error()));
  if (!*page) return std::nullopt;
  auto pulled = written_page((*page)->page, window);
  if (!pulled) return std::unexpected(std::move(pulled.error()));
  return SessionPull{std::move((*page)->session), std::move(*pulled)};
}

boost::asio::awaitable<StoreResult<std::optional<SessionPull>>> SyncEngine::pull_for_token(
    pg::Executor& db, TokenHash hash, std::int64_t since, std::optional<std::uint32_t> limit) const {
  using Out = StoreResult<std::optional<SessionPull>>;
  const auto window = sync::pull_window(since, limit);
  auto call = session_page_call(hash, window.since, window.limit);
  auto rows = co_await db.run_here(std::move(call));
  if (!rows) co_return Out(std::unexpect, StoreError::from_database(std::move(rows.error())));
  auto page = read_session_page(std::move(*rows), hash);
  if (!page) co_return Out(std::unexpect, std::move(page.error()));
  if (!*page) co_return std::nullopt;
  auto pulled = written_page((*page)->page, window);
  if (!pulled) co_return Out(std::unexpect, std::move(pulled.error()));
  co_return SessionPull{std::move((*page)->session), std::move(*pulled)};
}

StoreResult<SyncResult<std::vector<LiveEventFrame>>> SyncEngine::live_frames(pqxx::transaction_base& tx,
                                                                             const core::Uuid& user_id,
                                                                             std::int64_t after,
                                                                             std::int64_t through,
                                                                             std::int64_t limit) const {
  using Out = SyncResult<std::vector<LiveEventFrame>>;
  auto page = select_user_events(tx, user_id, after, through, limit);
  if (!page) return std::unexpected(std::move(page.error()));
  std::vector<LiveEventFrame> frames;
  frames.reserve(page->rows.size());
  for (const auto& row : page->rows) {
    auto written = written_events(std::span<const SyncEventText>(&row, 1));
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return Out(std::unexpect, std::move(written->error()));
    PulledEventsFrame frame = PulledEvents{json::Verbatim{std::move(**written)}, row.seq};
    frames.push_back(LiveEventFrame{row.seq, json::to_text(frame)});
  }
  return Out(std::move(frames));
}

StoreResult<std::int64_t> SyncEngine::high_water(pqxx::transaction_base& tx,
                                                 const core::Uuid& user_id) const {
  return read_user_high_water(tx, user_id);
}

}  // namespace kiv::store
