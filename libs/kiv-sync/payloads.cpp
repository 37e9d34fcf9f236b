#include "kiv-sync/payloads.hpp"

namespace kiv::sync {

std::string serialize_candidates(const std::vector<ConflictCandidate>& candidates) {
  return json::to_text(candidates);
}

std::expected<std::vector<ConflictCandidate>, json::ReadError> deserialize_candidates(std::string_view text) {
  return json::from_text<std::vector<ConflictCandidate>>(text);
}

json::Value value_from_opt_str(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value(nullptr);
}

}  // namespace kiv::sync
