#pragma once
// Three-way merge of memory values: two concurrent versions against the version both started from.
// Parts only one side changed are kept; where both changed the same place differently, the merge
// reports a conflict at that field path ("a", "profile.name"; "" for the whole value), or, given a
// choice per path, settles it. Pure functions: no storage, no clock, no errors.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/payloads.hpp"

namespace kiv::memory {

// Who wrote one side; copied into that side's conflict candidates and nothing else.
struct CandidateOrigin {
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
  std::optional<core::Uuid> author_device_id;
  std::optional<core::Uuid> source_event_id;
};

// One disagreeing path. The candidates' `field` is the path, none when the path is empty.
struct MergeConflict {
  std::string path;
  sync::ConflictCandidate first;
  sync::ConflictCandidate second;
  json::Value base;  // null where the base lacks the path
};

// The centre's name for the same record.
using MergeConflictEntry = MergeConflict;

// Choice per field path (exact text).
using ConflictChoices = std::map<std::string, core::ConflictChoice, std::less<>>;

// The merged value, or every conflict in the order met (never empty).
using MergeOutcome = std::variant<json::Value, std::vector<MergeConflict>>;

// The path of member `name` below `path` ("name" at the top level, else "path.name"); not escaped.
std::string child_path(std::string_view path, std::string_view name);

MergeOutcome merge_json_three_way_collect(const json::Value& base, const json::Value& first,
                                          const json::Value& second, const CandidateOrigin& first_origin,
                                          const CandidateOrigin& second_origin, std::string_view path);

// The merged value with every disagreeing path settled by its choice; none as soon as one disagreeing
// path has no choice. The origins never change the result.
std::optional<json::Value> merge_json_three_way(const json::Value& base, const json::Value& first,
                                                const json::Value& second,
                                                const CandidateOrigin& first_origin,
                                                const CandidateOrigin& second_origin, std::string_view path,
                                                const ConflictChoices& choices);

// The conflict at `path`, with copies of the three values.
MergeConflict merge_conflict_candidates(std::string_view path, const json::Value& base,
                                        const json::Value& first, const json::Value& second,
                                        const CandidateOrigin& first_origin,
                                        const CandidateOrigin& second_origin);

// first / second: that side's value; dismiss: the base value; merge: the second value when the first
// is null, the union of two arrays (first's elements, then second's, each distinct element once), the
// first object with the second's members set onto it, otherwise the first value.
json::Value apply_conflict_choice(const MergeConflict& conflict, core::ConflictChoice choice);

}  // namespace kiv::memory
