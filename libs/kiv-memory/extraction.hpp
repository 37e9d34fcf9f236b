#pragma once
// Rule-based memory extraction: fixed trigger phrases ("my name is ", "remember that ", ...) turn a
// free text into candidate memory items. Pure: no state, no storage, never fails.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::memory {

// Copied unchanged onto every candidate.
struct ExtractionSource {
  std::optional<core::Uuid> source_message_id;
  std::optional<core::Uuid> source_conversation_id;
  std::optional<core::Uuid> project_id;
};

struct ExtractedMemory {
  core::MemoryKind kind = core::MemoryKind::Fact;
  std::string key;      // "user.name", or a kind prefix and a slug ("fact.the-server-restarts")
  json::Value value;    // the clause as a string; {"name": clause} for projects
  std::string summary;  // the clause itself
  std::optional<core::Uuid> source_message_id;
  std::optional<core::Uuid> source_conversation_id;
  std::optional<core::Uuid> project_id;
};

// Kind and key pairs already taken within one extraction.
using TakenKeys = std::set<std::pair<core::MemoryKind, std::string>>;

// Clauses shorter or longer than this (in Unicode scalar values) are refused.
inline constexpr std::size_t kMinClauseChars = 3;
inline constexpr std::size_t kMaxClauseChars = 500;
inline constexpr std::size_t kMaxSlugChars = 60;

// At most one candidate per rule, in rule order (name, fact, preference, project, decision, event).
std::vector<ExtractedMemory> extract_memories(std::string_view text, const ExtractionSource& source);

// The first phrase of the table (in table order) that occurs in `lowered` and leaves a non-empty
// remainder after the leading blanks, quotes, "-" and ":" are skipped. `lowered` is `text` with ASCII
// letters in lower case (same length); the remainder is a slice of `text`, up to its end.
std::optional<std::string_view> find_phrase(std::string_view text, std::string_view lowered,
                                            std::span<const std::string_view> phrases);

// The remainder cut before its first line feed, "!", ",", ".", ";" or "?", trimmed of white space and
// then of quote runs at both ends.
std::string_view trim_clause(std::string_view remainder);

// ASCII letters and digits kept (letters lowered), every other run of characters one "-", no "-" at
// either end; "item" when nothing is left; at most 60 characters.
std::string memory_slug(std::string_view clause);

// Appends the candidate with the source's identifiers unless its kind and key were taken already.
void push_extracted(std::vector<ExtractedMemory>& out, TakenKeys& taken, const ExtractionSource& source,
                    core::MemoryKind kind, std::string key, json::Value value, std::string summary);

}  // namespace kiv::memory
