/*
 * Converts conflict candidates to and from their stored JSON text; malformed text comes back as a
 * ReadError, not an exception.
 */
#include "kiv-sync/payloads.hpp"

namespace kiv::sync {

std::string serialize_candidates(const std::vector<ConflictCandidate>& candidates) {
  return json::to_text(candidates);
}

std::expected<std::vector<ConflictCandidate>, json::ReadError> deserialize_candidates(std::string_view text) {
  return json::from_text<std::vector<ConflictCandidate>>(text);
}

}  // namespace kiv::sync
