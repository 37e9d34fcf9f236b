#pragma once
// The cursor rule of the live channel, shared by the service's watch and the command line's: the
// cursor never passes an event this device has not applied.

#include <cstdint>
#include <optional>

#include "kiv-sync/frames.hpp"

namespace kiv::local {

// After an events frame's events are applied: the cursor to save (the larger of the saved one and the
// frame's next_seq, which may move it past an empty frame), or none when next_seq runs ahead of the
// events the frame carried: a pull from the saved cursor must fill that gap first.
std::optional<std::int64_t> cursor_after_events(std::int64_t saved, const sync::ServerEvents& frame);

}  // namespace kiv::local
