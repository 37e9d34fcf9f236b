#pragma once
// The cursor rule of the live channel, shared by the service's watch and the command line's: the
// cursor never passes an event this device has not applied.

#include <cstdint>
#include <optional>

#include "kiv-sync/frames.hpp"

namespace kiv::local {

// After an events frame's events are applied: the cursor to save when the frame follows on from the
// saved one (its events, in seq order, each at most one past what is covered so far, and its next_seq
// no further than they reach), or none when it does not: the log's seqs have gaps, so nothing tells
// whether an event lies in between, and a pull from the saved cursor must fill it first.
std::optional<std::int64_t> cursor_after_events(std::int64_t saved, const sync::ServerEvents& frame);

}  // namespace kiv::local
