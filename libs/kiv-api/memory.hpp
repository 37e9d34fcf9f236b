#pragma once
// Memory items, their search, extraction and versions, and reviewable memory conflicts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/payloads.hpp"

namespace kiv::api {

struct MemoryDto {
  core::Uuid id;
  std::string kind = "fact";  // a MemoryKind text, kept as it came
  std::string key;
  std::optional<std::string> summary;
  std::uint32_t current_version = 0;
  json::Value value;
  std::optional<core::Uuid> project_id;
  std::optional<core::Uuid> source_message_id;
  std::optional<core::Uuid> source_conversation_id;
  std::string conflict_state = "none";  // a ConflictState text, kept as it came
  core::UtcTime created_at;
  core::UtcTime updated_at;
};

// value has no omit_none, so it is written even when it is JSON null, while summary and the three
// optional ids lose their keys when none. kind and conflict_state are read as plain text, so an
// unfamiliar word does not fail the record.
constexpr auto describe(json::tag<MemoryDto>) {
  using M = MemoryDto;
  return json::record<M>(
      "MemoryDto", json::required("id", &M::id), json::required("kind", &M::kind),
      json::required("key", &M::key), json::defaulted("summary", &M::summary).omit_none(),
      json::required("current_version", &M::current_version), json::required("value", &M::value),
      json::defaulted("project_id", &M::project_id).omit_none(),
      json::defaulted("source_message_id", &M::source_message_id).omit_none(),
      json::defaulted("source_conversation_id", &M::source_conversation_id).omit_none(),
      json::required("conflict_state", &M::conflict_state), json::required("created_at", &M::created_at),
      json::required("updated_at", &M::updated_at));
}

struct MemoryAddRequest {
  std::string kind;  // turned into a MemoryKind by the route
  std::string key;
  json::Value value;  // required; null is a value like any other
  std::optional<std::string> summary;
  std::optional<core::Uuid> project_id;
};

// A request without value fails to read, while one with "value": null passes. A misspelt kind also
// passes here and first matters when the route converts it.
constexpr auto describe(json::tag<MemoryAddRequest>) {
  using R = MemoryAddRequest;
  return json::record<R>("MemoryAddRequest", json::required("kind", &R::kind), json::required("key", &R::key),
                         json::optional("summary", &R::summary).omit_none(),
                         json::required("value", &R::value),
                         json::optional("project_id", &R::project_id).omit_none());
}

struct MemoryAddResponse {
  MemoryDto item;
  bool queued = false;
};

constexpr auto describe(json::tag<MemoryAddResponse>) {
  return json::record<MemoryAddResponse>("MemoryAddResponse",
                                         json::required("item", &MemoryAddResponse::item),
                                         json::required("queued", &MemoryAddResponse::queued));
}

struct MemoryListResponse {
  std::vector<MemoryDto> items;
};

constexpr auto describe(json::tag<MemoryListResponse>) {
  return json::record<MemoryListResponse>("MemoryListResponse",
                                          json::required("items", &MemoryListResponse::items));
}

// Shared by search and extraction, so changing it moves both. ListQuery and MessageListQuery keep
// their own default of 50.
inline constexpr std::uint64_t kDefaultMemoryLimit = 50;

// {"query": "tea"} reads with limit 50. The record does not reject an empty query.
struct MemorySearchRequest {
  std::string query;
  json::Usize limit = kDefaultMemoryLimit;
};

constexpr auto describe(json::tag<MemorySearchRequest>) {
  return json::record<MemorySearchRequest>("MemorySearchRequest",
                                           json::required("query", &MemorySearchRequest::query),
                                           json::defaulted("limit", &MemorySearchRequest::limit));
}

struct MemoryHitDto {
  MemoryDto item;
  float score = 0;  // written as null when not finite
};

// score is required, so its key stays in the reply even when the number is not finite.
constexpr auto describe(json::tag<MemoryHitDto>) {
  return json::record<MemoryHitDto>("MemoryHitDto", json::required("item", &MemoryHitDto::item),
                                    json::required("score", &MemoryHitDto::score));
}

struct MemorySearchResponse {
  std::vector<MemoryHitDto> results;
};

constexpr auto describe(json::tag<MemorySearchResponse>) {
  return json::record<MemorySearchResponse>("MemorySearchResponse",
                                            json::required("results", &MemorySearchResponse::results));
}

// Both keys may be missing: an empty object means no conversation named and a limit of 50.
struct MemoryExtractRequest {
  std::optional<core::Uuid> conversation_id;
  json::Usize limit = kDefaultMemoryLimit;
};

constexpr auto describe(json::tag<MemoryExtractRequest>) {
  using R = MemoryExtractRequest;
  return json::record<R>("MemoryExtractRequest",
                         json::defaulted("conversation_id", &R::conversation_id).omit_none(),
                         json::defaulted("limit", &R::limit));
}

// Here queued is a count, unlike the true or false of the same name in MemoryAddResponse.
// extracted is held apart from items and does not follow items.size(), so code filling the record
// has to set it.
struct MemoryExtractResponse {
  std::uint64_t extracted = 0;
  std::uint64_t queued = 0;
  std::vector<MemoryDto> items;
};

constexpr auto describe(json::tag<MemoryExtractResponse>) {
  using R = MemoryExtractResponse;
  return json::record<R>("MemoryExtractResponse", json::required("extracted", &R::extracted),
                         json::required("queued", &R::queued), json::required("items", &R::items));
}

struct MemoryVersionDto {
  std::uint32_t version = 0;
  json::Value value;
  std::optional<core::Uuid> author_device_id;
  std::optional<core::Uuid> source_event_id;
  std::int64_t hlc_wall_ms = 0;
  // Unsigned 32-bit as in Hlc, while StoredEvent holds its counter in 64 bits.
  std::uint32_t hlc_counter = 0;
  core::UtcTime created_at;
};

// An absent author_device_id or source_event_id loses its key, but value is always written, so a
// version whose value is null still shows it.
constexpr auto describe(json::tag<MemoryVersionDto>) {
  using V = MemoryVersionDto;
  return json::record<V>(
      "MemoryVersionDto", json::required("version", &V::version), json::required("value", &V::value),
      json::defaulted("author_device_id", &V::author_device_id).omit_none(),
      json::defaulted("source_event_id", &V::source_event_id).omit_none(),
      json::required("hlc_wall_ms", &V::hlc_wall_ms), json::required("hlc_counter", &V::hlc_counter),
      json::required("created_at", &V::created_at));
}

struct MemoryVersionsResponse {
  std::vector<MemoryVersionDto> versions;
};

constexpr auto describe(json::tag<MemoryVersionsResponse>) {
  return json::record<MemoryVersionsResponse>("MemoryVersionsResponse",
                                              json::required("versions", &MemoryVersionsResponse::versions));
}

// ---- conflicts ----

// One side of a conflict, as the centre and the replica keep it.
using ConflictCandidateDto = sync::ConflictCandidate;

// state, resolved_at and resolution are separate fields that the record does not tie together;
// code that moves state away from open has to set the other two itself.
struct ConflictDto {
  core::Uuid id;
  core::Uuid item_id;
  std::string key;
  // The element type is an alias of sync::ConflictCandidate, so argument-dependent lookup searches
  // kiv::sync for its describe, not this namespace.
  std::vector<ConflictCandidateDto> candidates;
  std::string state = "open";  // a ConflictState text, kept as it came
  core::UtcTime created_at;
  std::optional<core::UtcTime> resolved_at;
  // The optional keeps a conflict without a resolution, whose key is left out, apart from one
  // resolved to JSON null.
  std::optional<json::Value> resolution;
};

constexpr auto describe(json::tag<ConflictDto>) {
  using C = ConflictDto;
  return json::record<C>("ConflictDto", json::required("id", &C::id), json::required("item_id", &C::item_id),
                         json::required("key", &C::key), json::required("candidates", &C::candidates),
                         json::required("state", &C::state), json::required("created_at", &C::created_at),
                         json::defaulted("resolved_at", &C::resolved_at).omit_none(),
                         json::defaulted("resolution", &C::resolution).omit_none());
}

struct ConflictListResponse {
  std::vector<ConflictDto> conflicts;
};

constexpr auto describe(json::tag<ConflictListResponse>) {
  return json::record<ConflictListResponse>("ConflictListResponse",
                                            json::required("conflicts", &ConflictListResponse::conflicts));
}

struct ConflictResolveRequest {
  std::string choice;  // read by the route with parse_conflict_choice
  std::optional<std::string> field;
};

// choice only has to be text at this point, so a word that parse_conflict_choice does not know
// still reads as a request.
constexpr auto describe(json::tag<ConflictResolveRequest>) {
  using R = ConflictResolveRequest;
  return json::record<R>("ConflictResolveRequest", json::required("choice", &R::choice),
                         json::optional("field", &R::field).omit_none());
}

struct ConflictResolveResponse {
  ConflictDto conflict;
  // When there is no item to return, the key is left out rather than written as null, so clients
  // should test for its presence.
  std::optional<MemoryDto> item;
  bool queued = false;
};

constexpr auto describe(json::tag<ConflictResolveResponse>) {
  using R = ConflictResolveResponse;
  return json::record<R>("ConflictResolveResponse", json::required("conflict", &R::conflict),
                         json::defaulted("item", &R::item).omit_none(), json::required("queued", &R::queued));
}

}  // namespace kiv::api
