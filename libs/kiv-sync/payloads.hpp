#pragma once
// The payload record of each entity type, carried as the `payload` object of an event, and one side of
// a memory conflict. Readers check JSON kinds, widths and presence only; consumers judge the values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "json/extended.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/file_fields.hpp"

namespace kiv::sync {

// Written with all six members, the optional ones as null when none; read from an object (absent
// means none) or from an array of exactly the six values.
struct MessagePayload {
  core::Uuid conversation_id;
  core::MessageRole role = core::MessageRole::User;
  std::string content;
  std::optional<std::string> conversation_title;
  std::optional<std::string> agent_id;
  std::optional<core::UtcTime> client_time;
};

constexpr auto describe(json::tag<MessagePayload>) {
  using P = MessagePayload;
  return json::record<P>("MessagePayload", json::required("conversation_id", &P::conversation_id),
                         json::required("role", &P::role), json::required("content", &P::content),
                         json::optional("conversation_title", &P::conversation_title),
                         json::optional("agent_id", &P::agent_id),
                         json::optional("client_time", &P::client_time));
}

struct ConversationPayload {
  std::optional<std::string> title;
  std::optional<bool> archived;  // none: the archive state is not given
};

constexpr auto describe(json::tag<ConversationPayload>) {
  using P = ConversationPayload;
  return json::record<P>("ConversationPayload", json::defaulted("title", &P::title).omit_none(),
                         json::defaulted("archived", &P::archived).omit_none());
}

struct MemoryPayload {
  std::string kind;
  std::string key;
  std::optional<std::string> summary;
  json::Value value;
  std::optional<core::Uuid> project_id;
  std::optional<core::Uuid> source_message_id;
  std::optional<core::Uuid> source_conversation_id;
  std::optional<std::uint32_t> base_version;
  std::optional<json::Value> base_value;  // null reads as none
  std::optional<std::string> conflict_state;
  std::optional<std::string> extracted_by;
};

constexpr auto describe(json::tag<MemoryPayload>) {
  using P = MemoryPayload;
  return json::record<P>("MemoryPayload", json::required("kind", &P::kind), json::required("key", &P::key),
                         json::defaulted("summary", &P::summary).omit_none(),
                         json::defaulted("value", &P::value),
                         json::defaulted("project_id", &P::project_id).omit_none(),
                         json::defaulted("source_message_id", &P::source_message_id).omit_none(),
                         json::defaulted("source_conversation_id", &P::source_conversation_id).omit_none(),
                         json::defaulted("base_version", &P::base_version).omit_none(),
                         json::defaulted("base_value", &P::base_value).omit_none(),
                         json::defaulted("conflict_state", &P::conflict_state).omit_none(),
                         json::defaulted("extracted_by", &P::extracted_by).omit_none());
}

inline constexpr std::string_view kRuleExtractor = "rule-extractor";

struct ConflictResolutionPayload {
  core::Uuid conflict_id;
  core::Uuid item_id;
  std::string choice;  // read by the consumer with parse_conflict_choice
  std::optional<std::string> field;
  json::Value value;  // required, null when the resolution carries none
  std::optional<std::string> note;
};

constexpr auto describe(json::tag<ConflictResolutionPayload>) {
  using P = ConflictResolutionPayload;
  return json::record<P>("ConflictResolutionPayload", json::required("conflict_id", &P::conflict_id),
                         json::required("item_id", &P::item_id), json::required("choice", &P::choice),
                         json::defaulted("field", &P::field).omit_none(), json::required("value", &P::value),
                         json::defaulted("note", &P::note).omit_none());
}

struct FilePayload : FileFields {
  std::optional<std::string> content_base64;
  std::optional<core::Uuid> archive_id;
  std::optional<std::string> reason;
  json::Value metadata;  // always written, null when there is none
};

constexpr auto describe(json::tag<FilePayload>) {
  using P = FilePayload;
  return json::extended_record<P>("FilePayload", describe(json::tag<FileFields>{}),
                                  json::defaulted("content_base64", &P::content_base64).omit_none(),
                                  json::defaulted("archive_id", &P::archive_id).omit_none(),
                                  json::defaulted("reason", &P::reason).omit_none(),
                                  json::defaulted("metadata", &P::metadata));
}

struct FileChunkPayload {
  core::Uuid file_id;
  std::uint32_t version = 0;
  std::uint32_t chunk_index = 0;
  std::uint32_t chunk_count = 0;
  std::string content_hash;
  std::string data_base64;
};

constexpr auto describe(json::tag<FileChunkPayload>) {
  using P = FileChunkPayload;
  return json::record<P>(
      "FileChunkPayload", json::required("file_id", &P::file_id), json::required("version", &P::version),
      json::required("chunk_index", &P::chunk_index), json::required("chunk_count", &P::chunk_count),
      json::required("content_hash", &P::content_hash), json::required("data_base64", &P::data_base64));
}

// One side of a memory conflict; a conflict keeps two per conflicting path, the first side first.
struct ConflictCandidate {
  json::Value value;
  std::optional<std::string> field;  // dotted path; none when the whole value is in conflict
  std::optional<core::Uuid> author_device_id;
  std::optional<core::Uuid> source_event_id;
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
};

constexpr auto describe(json::tag<ConflictCandidate>) {
  using C = ConflictCandidate;
  return json::record<C>("ConflictCandidate", json::required("value", &C::value),
                         json::defaulted("field", &C::field).omit_none(),
                         json::defaulted("author_device_id", &C::author_device_id).omit_none(),
                         json::defaulted("source_event_id", &C::source_event_id).omit_none(),
                         json::required("hlc_wall_ms", &C::hlc_wall_ms),
                         json::required("hlc_counter", &C::hlc_counter));
}

// An event's payload value read as its record P; when it does not fit, the reader's reason with the
// path of the member at fault.
template <class P>
std::expected<P, std::string> read_payload(const json::Value& payload) {
  auto record = json::from_value<P>(payload);
  if (!record) return std::unexpected(record.error().with_path());
  return std::move(*record);
}

// The stored form of a conflict's candidates: a compact array, members in declared order.
std::string serialize_candidates(const std::vector<ConflictCandidate>& candidates);
std::expected<std::vector<ConflictCandidate>, json::ReadError> deserialize_candidates(std::string_view text);

}  // namespace kiv::sync
