#pragma once
// The hybrid logical clock of a replica: one stamp kept in meta under "hlc" as "{wall_ms}.{counter}".
// Local events tick it; replicated events merge their stamps into it.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "kiv-api/conversation.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

using Hlc = api::Hlc;

inline constexpr std::uint32_t kMaxHlcCounter = std::numeric_limits<std::uint32_t>::max();

// The rule for an event made here, at the time `now_ms`; the counter saturates.
Hlc tick(Hlc& clock, std::int64_t now_ms = core::now_ms());

// The rule for a received stamp, at the time `now_ms`; the counter saturates.
Hlc receive(Hlc& clock, std::int64_t remote_wall_ms, std::uint32_t remote_counter,
            std::int64_t now_ms = core::now_ms());

// "17.3" for wall 17, counter 3.
std::string hlc_text(const Hlc& clock);
// The stored text read back: empty gives the zero stamp; no full stop gives "saved HLC is invalid: {}";
// a part that does not parse gives the integer parser's error.
core::Result<Hlc> parse_hlc_text(std::string_view text);

// The stored clock; zero when the key is missing or cannot be read. Its wall time is taken no further
// than the skew the centre allows past the current time (sync::kMaxClockAheadMs).
core::Result<Hlc> load_hlc(sqlite::Connection& db);
// "could not save meta key hlc" on failure.
core::Status save_hlc(sqlite::Connection& db, std::int64_t wall_ms, std::uint32_t counter);

// The local tick from the caller's stamp: the counter goes up (saturating) while the stamp is not
// behind the clock, else it restarts at 0 with the clock's time; then the stamp is saved. The caller's
// stamp is advanced even when the save fails. Outside a transaction the load, tick and save run in one
// write transaction, and the tick starts from the later of the caller's and the stored stamp, so that
// writers on other connections never hand out the same stamp. Returns the new stamp.
core::Result<Hlc> tick_hlc(sqlite::Connection& db, Hlc& clock);

// Saves the later of the stored clock and `merged` in one write transaction (the caller's, when one is
// open), so that a batch merged in memory never moves the stored clock back past stamps handed out
// meanwhile.
core::Status advance_hlc(sqlite::Connection& db, const Hlc& merged);

}  // namespace kiv::replica
