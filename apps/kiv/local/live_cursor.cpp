/*
 * Decides how far an events frame may move the cursor.
 */
#include "local/live_cursor.hpp"

#include <algorithm>

namespace kiv::local {

std::optional<std::int64_t> cursor_after_events(std::int64_t saved, const sync::ServerEvents& frame) {
  std::int64_t covered = saved;
  for (const auto& e : frame.events) covered = std::max(covered, e.seq);
  // Saved 10, events 11 and 12: next_seq 12 gives 12, next_seq 15 gives none.
  if (frame.next_seq > covered) return std::nullopt;
  return std::max(saved, frame.next_seq);
}

}  // namespace kiv::local
