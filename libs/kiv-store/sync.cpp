#include "kiv-store/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <pqxx/pqxx>
#include <unordered_map>

#include "kiv-store/columns.hpp"
#include "kiv-store/pg_values.hpp"
#include "kiv-sync/column_text.hpp"

namespace kiv::store {
namespace {

constexpr std::string_view kPageColumns =
    "seq, event_id, device_id, entity_type, entity_id, op, payload, hlc_wall_ms, hlc_counter, created_at";

// The cursor upsert's conflict rule: last_seq never backwards, a time kept unless given anew.
constexpr std::string_view kCursorConflict =
    "ON CONFLICT (device_id) DO UPDATE SET last_seq = GREATEST(sync_cursors.last_seq, EXCLUDED.last_seq), "
    "last_pull_at = COALESCE(EXCLUDED.last_pull_at, sync_cursors.last_pull_at), "
    "last_push_at = COALESCE(EXCLUDED.last_push_at, sync_cursors.last_push_at), updated_at = now()";

// A payload's bytes against a page's budget: its stored size, or its text when it is stored compressed
// (whose stored size says little of it).
constexpr std::string_view kPayloadBytes =
    "CASE WHEN pg_column_compression(payload) IS NULL THEN pg_column_size(payload) ELSE "
    "octet_length(payload::text) END";

// Only a page whose every op is one the log admits moves the cursor.
constexpr std::string_view kAdmittedOps =
    "bool_and(op IN ('create', 'update', 'append', 'delete', 'restore', 'signal')) IS NOT FALSE";

// One pull page for the session of a token hash ($1), looked up in the statement, and the cursor move
// after it: the first row marks the session (all its columns NULL but hlc_wall_ms, which holds how many
// events the page would hold without its byte budget), each further one is a page row; no row at all
// without a live session. The page is the owner's events with seq above since ($2), ascending, at most
// limit ($3), and ending once the payloads before an event reach the byte budget ($5): a payload counts
// by its stored size, or by its text when it is stored compressed (whose stored size says little of
// it). Only when the sizes of all those events reach the budget is the running sum taken, to find
// where the page ends. Then, as upsert_sync_cursor does, the device's cursor moves to the page's last
// seq (since when it is empty) with the pull time ($4) only when it holds events, and only when every
// op of the page is one the log admits. The seqs, ops and sizes come from a scan of their own in the
// statement's one snapshot (so the same rows), and the page itself goes out as it is read rather than
// stored first. The rows come in that order; the reader checks it. Its commit does not wait for the
// disk: a cursor lost in a crash of the server is moved again by the device's next pull.
const std::string& session_page_statement() {
  static const std::string sql = fmt::format(
      "WITH caller AS ({0} LIMIT 1), "
      "sized AS (SELECT seq, op, {4} AS bytes FROM sync_events "
      "WHERE user_id = (SELECT user_id FROM caller) AND seq > $2 ORDER BY seq ASC LIMIT $3), "
      "ends AS (SELECT count(*) AS n, max(seq) AS last, sum(bytes) AS total FROM sized), "
      "page_end AS (SELECT CASE WHEN (SELECT total FROM ends) < $5 THEN (SELECT last FROM ends) ELSE "
      "(SELECT max(seq) FROM (SELECT seq, sum(bytes) OVER (ORDER BY seq ROWS UNBOUNDED PRECEDING) - bytes "
      "AS before FROM sized) s WHERE before < $5) END AS seq), "
      "page AS NOT MATERIALIZED (SELECT {1} FROM sync_events WHERE user_id = (SELECT user_id FROM caller) "
      "AND seq > $2 AND seq <= (SELECT seq FROM page_end) ORDER BY seq ASC LIMIT $3), "
      "moved AS (INSERT INTO sync_cursors (device_id, last_seq, last_pull_at, last_push_at) "
      "SELECT (SELECT device_id FROM caller), COALESCE(max(seq), $2), "
      "CASE WHEN count(*) > 0 THEN $4::timestamptz END, NULL FROM sized "
      "WHERE seq <= (SELECT seq FROM page_end) HAVING {2} AND EXISTS (SELECT 1 FROM caller) {3}) "
      "SELECT NULL::bigint, NULL::uuid, NULL::uuid, NULL::text, NULL::uuid, NULL::text, NULL::jsonb, "
      "(SELECT n FROM ends), NULL::integer, NULL::timestamptz FROM caller UNION ALL SELECT * FROM page",
      kSessionQuery, kPageColumns, kAdmittedOps, kCursorConflict, kPayloadBytes);
  return sql;
}

// $1 user, $2 device, $3 the push time, $4 whether the cursor moves.
const std::string& push_tail_statement() {
  static const std::string sql = fmt::format(
      "WITH mark AS (SELECT COALESCE(MAX(seq), 0) AS seq FROM sync_events WHERE user_id = $1), "
      "moved AS (INSERT INTO sync_cursors (device_id, last_seq, last_pull_at, last_push_at) "
      "SELECT $2, seq, NULL, $3::timestamptz FROM mark WHERE $4 {}) "
      "SELECT seq FROM mark",
      kCursorConflict);
  return sql;
}

template <class Int>
Int column_int(const pqxx::field& f) {
  const auto text = read_text_view(f);
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size())
    bad_column(f, fmt::format("not an integer: \"{}\"", text));
  return value;
}

std::string_view checked(const pqxx::field& f, std::optional<std::string> (*fault_of)(std::string_view)) {
  const auto text = read_text_view(f);
  if (auto fault = fault_of(text)) bad_column(f, *fault);
  return text;
}

// The page columns of a row, walked along by one field from the first.
SyncEventText page_text(pqxx::const_row_iterator f) {
  SyncEventText out;
  out.seq = column_int<std::int64_t>(f);
  out.event_id = checked(++f, sync::uuid_text_fault);
  out.device_id = checked(++f, sync::uuid_text_fault);
  out.entity_type = read_text_view(++f);
  out.entity_id = checked(++f, sync::uuid_text_fault);
  out.op = read_text_view(++f);
  out.payload = read_text_view(++f);
  out.hlc_wall_ms = column_int<std::int64_t>(++f);
  out.hlc_counter = column_int<std::int32_t>(++f);
  out.created_at = checked(++f, sync::time_text_fault);
  return out;
}

EventPage event_page(pqxx::result&& rows) {
  return EventPage{std::make_shared<const pqxx::result>(std::move(rows)), {}};
}

const std::string kHighWater = "SELECT COALESCE(MAX(seq), 0) FROM sync_events WHERE user_id = $1";

const std::string kReadCursor = "SELECT last_seq FROM sync_cursors WHERE device_id = $1";

// The device's last_seq; none when it has no cursor row.
Outcome<std::optional<std::int64_t>> read_device_cursor(pqxx::transaction_base& tx,
                                                        const core::Uuid& device_id) {
  return catch_database_errors([&]() -> Outcome<std::optional<std::int64_t>> {
    auto rows = exec_prepared_statement(tx, "kiv_read_cursor", kReadCursor, uuid_param(device_id));
    if (rows.empty()) return std::nullopt;
    return rows[0]["last_seq"].as<std::int64_t>();
  });
}

}  // namespace

Outcome<std::vector<std::optional<InsertedEvent>>> insert_sync_events(pqxx::transaction_base& tx,
                                                                      std::span<const EventInsert> events) {
  std::vector<std::optional<InsertedEvent>> out(events.size());
  if (events.empty()) return out;
  return catch_database_errors([&]() -> Outcome<std::vector<std::optional<InsertedEvent>>> {
    // VALUES in the batch's order: seq is drawn row after row, so it follows that order.
    std::string sql =
        "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
        "hlc_wall_ms, "
        "hlc_counter) VALUES ";
    std::vector<std::string> values;
    values.reserve(events.size() * 9);
    std::unordered_map<std::string, std::size_t> index_of;
    for (std::size_t k = 0; k < events.size(); ++k) {
      const auto& e = events[k];
      const std::size_t p = k * 9;
      fmt::format_to(std::back_inserter(sql), "{}(${}, ${}, ${}, ${}, ${}, ${}, ${}::jsonb, ${}, ${})",
                     k ? ", " : "", p + 1, p + 2, p + 3, p + 4, p + 5, p + 6, p + 7, p + 8, p + 9);
      values.push_back(uuid_param(e.event_id));
      values.push_back(uuid_param(e.user_id));
      values.push_back(uuid_param(e.device_id));
      values.push_back(e.entity_type);
      values.push_back(uuid_param(e.entity_id));
      values.push_back(e.op);
      values.push_back(e.payload_json);
      values.push_back(std::to_string(e.hlc_wall_ms));
      values.push_back(std::to_string(static_cast<std::int32_t>(e.hlc_counter)));
      index_of.emplace(values[p], k);
    }
    sql += " ON CONFLICT (device_id, event_id) DO NOTHING RETURNING event_id, seq, created_at";
    auto rows = tx.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
    for (const auto& r : rows) {
      auto at = index_of.find(read_uuid(r[0]).to_string());
      if (at == index_of.end()) throw ColumnError("column event_id: an event the insert was not given");
      out[at->second] = InsertedEvent{r[1].as<std::int64_t>(), read_time(r[2])};
    }
    return std::move(out);
  });
}

Outcome<EventPage> select_user_events(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                      std::int64_t after, std::int64_t through, std::int64_t limit,
                                      std::int64_t budget_bytes) {
  static const std::string sql = fmt::format(
      "WITH sized AS (SELECT seq, {1} AS bytes FROM sync_events WHERE user_id = $1 AND seq > $2 AND seq <= "
      "$3 ORDER BY seq ASC LIMIT $4), "
      "page_end AS (SELECT max(seq) AS seq FROM (SELECT seq, sum(bytes) OVER (ORDER BY seq ROWS UNBOUNDED "
      "PRECEDING) - bytes AS before FROM sized) s WHERE before < $5) "
      "SELECT {0} FROM sync_events WHERE user_id = $1 AND seq > $2 AND seq <= (SELECT seq FROM page_end) "
      "ORDER BY seq ASC LIMIT $4",
      kPageColumns, kPayloadBytes);
  return catch_database_errors([&]() -> Outcome<EventPage> {
    auto out = event_page(exec_prepared_statement(tx, "kiv_user_events", sql, uuid_param(user_id), after,
                                                  through, limit, std::max<std::int64_t>(budget_bytes, 1)));
    const auto& rows = *out.texts;
    out.rows.reserve(rows.size());
    for (auto r = rows.begin(); r != rows.end(); ++r) out.rows.push_back(page_text(r->begin()));
    return out;
  });
}

pg::Call session_page_call(const TokenHash& hash, std::int64_t since, std::int64_t limit,
                           std::int64_t budget_bytes) {
  return generic_call(
      "kiv_pull_session_page", session_page_statement(),
      {bytea_literal(hash), std::to_string(since), std::to_string(limit),
       text_literal(time_param(core::now_utc())), std::to_string(std::max<std::int64_t>(budget_bytes, 1))},
      CommitWait::None);
}

Outcome<std::optional<EventPage>> read_session_page(pqxx::result&& rows) {
  return catch_database_errors([&]() -> Outcome<std::optional<EventPage>> {
    // The session's row, then the page in seq order, as the statement reads them; put in that order
    // should the server ever send them otherwise.
    auto page = event_page(std::move(rows));
    const auto& texts = *page.texts;
    bool session = false;
    page.rows.reserve(texts.size());
    for (auto r = texts.begin(); r != texts.end(); ++r) {
      auto first = r->begin();
      if (first->is_null()) {
        session = true;
        page.unbudgeted = column_int<std::size_t>((*r)[7]);
      } else {
        page.rows.push_back(page_text(std::move(first)));
      }
    }
    if (!session) return std::nullopt;
    auto by_seq = [](const SyncEventText& a, const SyncEventText& b) { return a.seq < b.seq; };
    if (!std::is_sorted(page.rows.begin(), page.rows.end(), by_seq))
      std::stable_sort(page.rows.begin(), page.rows.end(), by_seq);
    return page;
  });
}

Outcome<std::int64_t> read_high_water_moving_cursor(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                                    const core::Uuid& device_id, bool move_cursor) {
  return catch_database_errors([&]() -> Outcome<std::int64_t> {
    auto rows = exec_prepared_statement(tx, "kiv_push_tail", push_tail_statement(), uuid_param(user_id),
                                        uuid_param(device_id), time_param(core::now_utc()), move_cursor);
    return rows[0][0].as<std::int64_t>();
  });
}

Outcome<std::int64_t> read_user_high_water(pqxx::transaction_base& tx, const core::Uuid& user_id) {
  return catch_database_errors([&]() -> Outcome<std::int64_t> {
    auto rows = exec_prepared_statement(tx, "kiv_high_water", kHighWater, uuid_param(user_id));
    return rows[0][0].as<std::int64_t>();
  });
}

Outcome<void> upsert_sync_cursor(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                 std::int64_t last_seq) {
  static const std::string sql = fmt::format(
      "INSERT INTO sync_cursors (device_id, last_seq, last_pull_at, last_push_at) VALUES ($1, $2, $3, NULL) "
      "{}",
      kCursorConflict);
  return catch_database_errors([&]() -> Outcome<void> {
    exec_prepared_statement(tx, "kiv_upsert_cursor", sql, uuid_param(device_id), last_seq,
                            time_param(core::now_utc()));
    return {};
  });
}

Outcome<SyncState> read_sync_state(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                   const core::Uuid& user_id) {
  auto cursor = read_device_cursor(tx, device_id);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  auto mark = read_user_high_water(tx, user_id);
  if (!mark) return std::unexpected(as_refusal(std::move(mark.error())));
  return SyncState{cursor->value_or(0), *mark};
}

}  // namespace kiv::store
