/*
 * Walks a frame's seqs upward from the saved cursor and gives up at the first gap.
 */
#include "local/sync/live_cursor.hpp"

#include <algorithm>
#include <vector>

namespace kiv::local {

std::optional<std::int64_t> cursor_after_events(std::int64_t saved, const sync::ServerEvents& frame) {
  std::vector<std::int64_t> seqs;
  seqs.reserve(frame.events.size());
  for (const auto& e : frame.events) seqs.push_back(e.seq);
  std::sort(seqs.begin(), seqs.end());
  std::int64_t covered = saved;
  for (auto seq : seqs) {
    // From saved 10, seqs 12 and 11 reach 12; 12 alone gives none.
    if (seq > covered + 1) return std::nullopt;
    covered = std::max(covered, seq);
  }
  if (frame.next_seq > covered) return std::nullopt;
  return covered;
}

}  // namespace kiv::local
