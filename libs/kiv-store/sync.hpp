#pragma once
// The synchronisation log, its cursors and the owner's high-water mark, in the transaction each
// function is given. The database's error comes back unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/outcome.hpp"
#include "pg/call.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

// Where a newly appended event landed.
struct InsertedEvent {
  std::int64_t seq = 0;
  core::UtcTime created_at;
};

struct EventInsert {
  core::Uuid event_id;
  core::Uuid user_id;
  core::Uuid device_id;
  std::string entity_type;  // as received
  core::Uuid entity_id;
  std::string op;
  std::string payload_json;  // compact JSON text
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
};

// Appends the events in their order in one statement, each unless the log already holds its
// (device_id, event_id): for each event where it landed, or none. The events hold distinct pairs.
Outcome<std::vector<std::optional<InsertedEvent>>> insert_sync_events(pqxx::transaction_base& tx,
                                                                      std::span<const EventInsert> events);

// One stored row of the log as a pull hands it out, in the database's own texts: the uuids and the
// time are checked to read as such, the payload is the database's JSON text. The texts live as long as
// the page that holds the row.
struct SyncEventText {
  std::int64_t seq = 0;
  std::string_view event_id;
  std::string_view device_id;
  std::string_view entity_type;
  std::string_view entity_id;
  std::string_view op;
  std::string_view payload;
  std::int64_t hlc_wall_ms = 0;
  std::int32_t hlc_counter = 0;
  std::string_view created_at;
};

struct EventPage {
  std::shared_ptr<const pqxx::result> texts;  // where the rows' texts are
  std::vector<SyncEventText> rows;
  std::size_t unbudgeted = 0;  // of a pull page: the rows it would hold without its byte budget
};

// The user's events with seq above `after` and at most `through`, ascending, at most `limit`, ending
// once the payloads before an event reach `budget_bytes` (counted as a pull page counts them; the first
// event is always in it).
Outcome<EventPage> select_user_events(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                      std::int64_t after, std::int64_t through, std::int64_t limit,
                                      std::int64_t budget_bytes);

// One pull page for the live session of a token hash, looked up in the same statement, and the cursor
// moved after it: the owner's events with seq above since, ascending, at most limit, ending once the
// payloads before an event reach `budget_bytes` (the first event is always in it); then, as
// upsert_sync_cursor does, the device's cursor moved to the page's last seq (since when it is empty)
// with the pull time only when it holds events. A row whose op is not one of the six texts leaves the
// cursor as it was. A call sent by its caller (pg::Executor::run_here); the reading of its rows gives
// none without a live session.
pg::Call session_page_call(const TokenHash& hash, std::int64_t since, std::int64_t limit,
                           std::int64_t budget_bytes);
Outcome<std::optional<EventPage>> read_session_page(pqxx::result&& rows);

// The end of a push in one statement: the user's high-water mark and, when `move_cursor`, the device's
// cursor moved to it as pushed.
Outcome<std::int64_t> read_high_water_moving_cursor(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                                    const core::Uuid& device_id, bool move_cursor);

// Highest seq of the user's log, 0 when empty.
Outcome<std::int64_t> read_user_high_water(pqxx::transaction_base& tx, const core::Uuid& user_id);

// Moves the device's cursor as pulled: last_seq never backwards, the pull time set to now.
Outcome<void> upsert_sync_cursor(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                 std::int64_t last_seq);

struct SyncState {
  std::int64_t device_cursor = 0;  // 0 when the device has no cursor row
  std::int64_t user_high_water = 0;
};

// The sync state route's reads, the cursor first: its failure is a store error, a failure of the
// high-water read the shared error value (they are answered differently). No cursor row is created.
Outcome<SyncState> read_sync_state(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                   const core::Uuid& user_id);

}  // namespace kiv::store
