/*
 * Copies sync conflict candidates into reply records one at a time, keeping their order; an empty
 * list gives an empty one.
 */
#include "kiv-api/memory.hpp"

namespace kiv::api {

ConflictCandidateDto to_candidate_dto(const sync::ConflictCandidate& candidate) {
  // Filled by position, so this order must follow the member order of sync::ConflictCandidate.
  return {candidate.value,       candidate.field,       candidate.author_device_id,
          candidate.source_event_id, candidate.hlc_wall_ms, candidate.hlc_counter};
}

std::vector<ConflictCandidateDto> to_candidate_dtos(const std::vector<sync::ConflictCandidate>& candidates) {
  std::vector<ConflictCandidateDto> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(to_candidate_dto(c));
  return out;
}

}  // namespace kiv::api
