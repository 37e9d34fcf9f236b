/*
 * Advances the replica's clock stamp, converts it to and from text, and keeps it under one meta
 * key. tick and receive only do arithmetic on a stamp in memory and save nothing. tick_hlc and
 * advance_hlc do save, both through save_next_hlc, which puts the reading, the choice of the next
 * stamp and the write into one transaction. Stamps compare by wall time and counter, and the rules
 * here keep a clock from moving backwards.
 */
#include "replica/hlc.hpp"

#include <algorithm>
#include <optional>

#include "kiv-core/env.hpp"
#include "kiv-sync/event.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::replica {

namespace {

// Wrapping round to 0 at the maximum would sort the next stamp before the one just given, so the
// counter stays where it is.
std::uint32_t saturating_next(std::uint32_t counter) {
  return counter == kMaxHlcCounter ? counter : counter + 1;
}

core::Error clock_save_error(const sqlite::Error& error) {
  return db_error(fmt::format("could not save meta key {}", meta_key::kHlc), error);
}

// Saves the stamp `next` gives, in the caller's write transaction when one is open, else in one of its
// own (`next` is told which); a failure of `next` saves nothing.
template <class Next>
core::Result<Hlc> save_next_hlc(sqlite::Connection& db, Next next) {
  std::optional<sqlite::Transaction> tx;
  if (!db.in_transaction()) {
    // Immediate takes SQLite's write lock at the start, so no other connection can change the
    // stored stamp between the load inside `next` and the save below.
    auto begun = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
    if (!begun) return core::fail(clock_save_error(begun.error()));
    tx.emplace(std::move(*begun));
  }
  auto stamp = next(tx.has_value());
  if (!stamp) return stamp;
  if (auto saved = save_hlc(db, stamp->wall_ms, stamp->counter); !saved)
    return core::fail(std::move(saved.error()));
  if (tx) {
    if (auto committed = tx->commit(); !committed) return core::fail(clock_save_error(committed.error()));
  }
  return stamp;
}

}  // namespace

Hlc tick(Hlc& clock, std::int64_t now_ms) {
  // The counter must be set first, because the comparison needs the old wall time. From 100.4, a
  // tick at 100 or earlier gives 100.5, and a tick at 101 gives 101.0.
  clock.counter = clock.wall_ms >= now_ms ? saturating_next(clock.counter) : 0;
  clock.wall_ms = std::max(clock.wall_ms, now_ms);
  return clock;
}

Hlc receive(Hlc& clock, std::int64_t remote_wall_ms, std::uint32_t remote_counter, std::int64_t now_ms) {
  const std::int64_t local_wall = clock.wall_ms;
  const std::int64_t m = std::max(local_wall, now_ms);
  const std::int64_t w = std::max(m, remote_wall_ms);
  // Both walls are equal and not behind the present, so the larger counter decides: clock 100.4
  // and remote 100.7 at time 90 give 100.8.
  if (remote_wall_ms >= m && w == local_wall) {
    clock.counter = saturating_next(std::max(clock.counter, remote_counter));
  } else if (w == local_wall) {
    clock.counter = saturating_next(clock.counter);
  } else if (remote_wall_ms < m) {
    // The present is later than both walls, so a fresh counter is enough. In the last branch the
    // remote wall leads: clock 100.4 and remote 120.7 at time 110 give 120.8.
    clock.counter = 0;
  } else {
    clock.counter = saturating_next(remote_counter);
  }
  clock.wall_ms = w;
  return clock;
}

std::string hlc_text(const Hlc& clock) {
  return fmt::format("{}.{}", clock.wall_ms, clock.counter);
}

core::Result<Hlc> parse_hlc_text(std::string_view text) {
  if (text.empty()) return Hlc{};
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return core::fail("saved HLC is invalid: {}", text);
  auto wall = core::parse_i64_text(text.substr(0, dot));
  if (!wall) return core::fail(core::Error(wall.error()));
  // The upper bound passed to the parser is what makes the narrowing cast below lossless.
  auto counter = core::parse_u64_text(text.substr(dot + 1), kMaxHlcCounter);
  if (!counter) return core::fail(core::Error(counter.error()));
  return Hlc{*wall, static_cast<std::uint32_t>(*counter)};
}

core::Result<Hlc> load_hlc(sqlite::Connection& db) {
  auto stored = get_meta(db, meta_key::kHlc);
  if (!stored) return Hlc{};
  auto clock = parse_hlc_text(*stored);
  if (!clock) return clock;
  // A clock saved while the device's time ran ahead would stamp every new event past what the centre
  // takes until real time caught up: it is taken no further than the centre allows.
  const std::int64_t now = core::now_ms();
  // The test keeps the addition from overflowing. Only the wall time is cut; the counter stays as
  // stored.
  if (now <= INT64_MAX - sync::kMaxClockAheadMs)
    clock->wall_ms = std::min(clock->wall_ms, now + sync::kMaxClockAheadMs);
  return clock;
}

core::Status save_hlc(sqlite::Connection& db, std::int64_t wall_ms, std::uint32_t counter) {
  return set_meta(db, meta_key::kHlc, hlc_text(Hlc{wall_ms, counter}));
}

core::Result<Hlc> tick_hlc(sqlite::Connection& db, Hlc& clock) {
  return save_next_hlc(db, [&](bool own_transaction) -> core::Result<Hlc> {
    // Inside the caller's transaction the stored stamp is not read, and the tick starts from
    // `clock` alone.
    if (own_transaction) {
      auto stored = load_hlc(db);
      if (!stored) return stored;
      clock = std::max(clock, *stored);
    }
    return tick(clock);
  });
}

core::Status advance_hlc(sqlite::Connection& db, const Hlc& merged) {
  // Unlike tick_hlc, this loads the stored stamp in either kind of transaction. With 100.5 stored
  // and 100.3 merged, 100.5 is written back.
  auto saved = save_next_hlc(db, [&](bool) -> core::Result<Hlc> {
    auto stored = load_hlc(db);
    if (!stored) return stored;
    return std::max(*stored, merged);
  });
  if (!saved) return core::fail(std::move(saved.error()));
  return {};
}

}  // namespace kiv::replica
