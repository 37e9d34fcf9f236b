/*
 * Merges two JSON versions against their common base by walking the three values together. At each
 * level decide picks a whole side, a descent into the members, or a disagreement. The two public
 * merges share that decision and the helpers around it, and differ in what they do with a
 * disagreement: merge_json_three_way_collect gathers them all, while merge_json_three_way looks up
 * a choice for the path and settles it through apply_conflict_choice. Absent members are treated
 * as null during the walk, and place decides afterwards whether a null result is written.
 */
#include "kiv-memory/merge.hpp"

#include <algorithm>

namespace kiv::memory {

namespace {

// TakeFirst and TakeSecond accept one side whole; Members descends by name; Disagree ends the
// descent at this path.
enum class Step { TakeFirst, TakeSecond, Members, Disagree };

// The tests run from the cheapest agreement to conflict. Equal sides win even when both differ
// from the base, so 1 changed to 2 on both sides gives 2. After that, a side equal to the base is
// unchanged and the other one is taken.
Step decide(const json::Value& base, const json::Value& first, const json::Value& second) {
  if (json::deep_equal(first, second)) return Step::TakeFirst;
  if (json::deep_equal(base, first)) return Step::TakeSecond;
  if (json::deep_equal(base, second)) return Step::TakeFirst;
  // All three must be objects. If both sides add a different object under a name the base lacks,
  // the base is null there and the whole member disagrees, even when the two objects share no
  // names.
  if (base.is_object() && first.is_object() && second.is_object()) return Step::Members;
  return Step::Disagree;
}

// Callers pass objects only; the reference points into `object` and copies nothing.
const json::Value::object_t& members(const json::Value& object) {
  return object.get_ref<const json::Value::object_t&>();
}

// Base's names, then the names new in first, then those new in second, each in ascending order.
std::vector<const std::string*> member_names(const json::Value& base, const json::Value& first,
                                             const json::Value& second) {
  // The pointers refer to keys stored inside the three values, so those must stay alive and
  // unmodified while the list is used. The reserved sum is an upper bound, since shared names are
  // added once.
  std::vector<const std::string*> names;
  names.reserve(base.size() + first.size() + second.size());
  for (const auto& member : members(base)) names.push_back(&member.first);
  for (const auto& member : members(first)) {
    if (!base.contains(member.first)) names.push_back(&member.first);
  }
  for (const auto& member : members(second)) {
    if (!base.contains(member.first) && !first.contains(member.first)) names.push_back(&member.first);
  }
  return names;
}

const json::Value& member_or_null(const json::Value& object, const std::string& name) {
  // Static, so the returned reference stays valid after the call. A missing member and an explicit
  // null look the same to decide.
  static const json::Value null_value;
  auto it = object.find(name);
  return it == object.end() ? null_value : *it;
}

// A null child is kept only where the base has the member.
void place(json::Value& out, const json::Value& base, const std::string& name, json::Value child) {
  // With base {"a":1}, a deleted "a" is written as null; a null "x" unknown to the base is left
  // out.
  if (!child.is_null() || base.contains(name)) out[name] = std::move(child);
}

sync::ConflictCandidate candidate(std::string_view path, const json::Value& value,
                                  const CandidateOrigin& origin) {
  return sync::ConflictCandidate{
      .value = value,
      .field = path.empty() ? std::nullopt : std::optional<std::string>(path),
      .author_device_id = origin.author_device_id,
      .source_event_id = origin.source_event_id,
      .hlc_wall_ms = origin.hlc_wall_ms,
      .hlc_counter = origin.hlc_counter,
  };
}

// Repeats within `first` are dropped too, since both arrays pass through the same check. Elements
// are compared with deep_equal, so 1 and 1.0 both stay. Each element is checked against the whole
// result so far, so the cost grows with the square of the length.
json::Value union_of(const json::Value& first, const json::Value& second) {
  json::Value out = json::Value::array();
  auto add = [&](const json::Value& element) {
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const json::Value& e) { return json::deep_equal(e, element); });
    if (!seen) out.push_back(element);
  };
  for (const auto& element : first) add(element);
  for (const auto& element : second) add(element);
  return out;
}

}  // namespace

std::string child_path(std::string_view path, std::string_view name) {
  if (path.empty()) return std::string(name);
  std::string out;
  out.reserve(path.size() + 1 + name.size());
  out.append(path).append(".").append(name);
  return out;
}

MergeConflict merge_conflict_candidates(std::string_view path, const json::Value& base,
                                        const json::Value& first, const json::Value& second,
                                        const CandidateOrigin& first_origin,
                                        const CandidateOrigin& second_origin) {
  return MergeConflict{
      .path = std::string(path),
      .first = candidate(path, first, first_origin),
      .second = candidate(path, second, second_origin),
      .base = base,
  };
}

json::Value apply_conflict_choice(const MergeConflict& conflict, core::ConflictChoice choice) {
  const json::Value& first = conflict.first.value;
  const json::Value& second = conflict.second.value;
  switch (choice) {
    case core::ConflictChoice::First:
      return first;
    case core::ConflictChoice::Second:
      return second;
    // The base is null where it lacked the path; place then omits the member, which undoes both
    // additions.
    case core::ConflictChoice::Dismiss:
      return conflict.base;
    case core::ConflictChoice::Merge:
      break;
  }
  // Only a null first value is special. A null second value falls through to the end and the first
  // is kept.
  if (first.is_null()) return second;
  if (first.is_array() && second.is_array()) return union_of(first, second);
  if (first.is_object() && second.is_object()) {
    // The union is one level deep: a nested object under a shared name is replaced by the
    // second's, not merged with it.
    json::Value out = first;
    for (const auto& member : members(second)) out[member.first] = member.second;
    return out;
  }
  return first;
}

MergeOutcome merge_json_three_way_collect(const json::Value& base, const json::Value& first,
                                          const json::Value& second, const CandidateOrigin& first_origin,
                                          const CandidateOrigin& second_origin, std::string_view path) {
  // A side taken here is returned as it stands, so a deletion in it stays an absent member rather
  // than a null.
  switch (decide(base, first, second)) {
    case Step::TakeFirst:
      return first;
    case Step::TakeSecond:
      return second;
    case Step::Disagree:
      return std::vector<MergeConflict>{
          merge_conflict_candidates(path, base, first, second, first_origin, second_origin)};
    case Step::Members:
      break;
  }
  json::Value out = json::Value::object();
  std::vector<MergeConflict> conflicts;
  for (const std::string* name : member_names(base, first, second)) {
    MergeOutcome child = merge_json_three_way_collect(
        member_or_null(base, *name), member_or_null(first, *name), member_or_null(second, *name),
        first_origin, second_origin, child_path(path, *name));
    if (auto* found = std::get_if<std::vector<MergeConflict>>(&child)) {
      // A child's conflict list is never empty, so `conflicts.empty()` tells reliably whether any
      // member has disagreed so far. The walk continues after a conflict in order to report the
      // others as well.
      std::move(found->begin(), found->end(), std::back_inserter(conflicts));
    } else if (conflicts.empty()) {
      // Once a conflict exists `out` will not be returned, so later merged children are not
      // placed.
      place(out, base, *name, std::move(std::get<json::Value>(child)));
    }
  }
  if (!conflicts.empty()) return conflicts;
  return out;
}

std::optional<json::Value> merge_json_three_way(const json::Value& base, const json::Value& first,
                                                const json::Value& second,
                                                const CandidateOrigin& first_origin,
                                                const CandidateOrigin& second_origin, std::string_view path,
                                                const ConflictChoices& choices) {
  switch (decide(base, first, second)) {
    case Step::TakeFirst:
      return first;
    case Step::TakeSecond:
      return second;
    case Step::Disagree: {
      // The map's transparent comparator allows lookup by string_view without building a string.
      // Choices are consulted only at disagreeing paths, so entries for other paths have no
      // effect.
      auto it = choices.find(path);
      if (it == choices.end()) return std::nullopt;
      return apply_conflict_choice(
          merge_conflict_candidates(path, base, first, second, first_origin, second_origin), it->second);
    }
    case Step::Members:
      break;
  }
  json::Value out = json::Value::object();
  for (const std::string* name : member_names(base, first, second)) {
    std::optional<json::Value> child = merge_json_three_way(
        member_or_null(base, *name), member_or_null(first, *name), member_or_null(second, *name),
        first_origin, second_origin, child_path(path, *name), choices);
    // One undecided path leaves the whole merge undecided, so the walk stops here and the partial
    // object is dropped.
    if (!child) return std::nullopt;
    place(out, base, *name, std::move(*child));
  }
  return out;
}

}  // namespace kiv::memory
