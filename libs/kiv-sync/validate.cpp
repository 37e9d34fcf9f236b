/*
 * Decides whether one event may enter the log, giving the first refusal or nothing. The checks run
 * in a fixed order: the envelope, the payload record of the entity type with the rules of its
 * values, the search for U+0000, then the written text and its size. Two of them fill the caller's
 * CheckedPayload on the way, the record first and the text later, so after a refusal it may be
 * half filled and must not be used. The overload without that parameter takes the same path with a
 * local one and drops it.
 */
#include "kiv-sync/validate.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kiv-core/enums.hpp"
#include "kiv-core/text.hpp"

namespace kiv::sync {
namespace {

using Record = decltype(CheckedPayload::record);

template <class P>
std::optional<core::ErrorKind> read_as(const json::Value& payload, std::string_view prefix, Record& out) {
  // `out` is assigned only after a good read; a failed one leaves it as it was, and the prefix
  // tells the sender which kind of payload was refused.
  auto read = read_payload<P>(payload);
  if (!read) return core::ErrorKind::invalid_input(fmt::format("{}{}", prefix, read.error()));
  out = std::move(*read);
  return std::nullopt;
}

// The log keeps payloads as jsonb, which cannot hold U+0000 in a text or a key.
bool holds_nul(const json::Value& value) {
  // Numbers, booleans and null match none of the branches and end at the false below.
  if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (value.is_array()) {
    for (const auto& item : value)
      if (holds_nul(item)) return true;
  } else if (value.is_object()) {
    // Keys are searched as well as values, and the recursion reaches every depth of the payload.
    for (const auto& [key, item] : value.items())
      if (key.find('\0') != std::string::npos || holds_nul(item)) return true;
  }
  return false;
}

// Upper-case A to F is refused, so one hash has only one spelling.
bool is_content_hash(std::string_view text) {
  return text.size() == kContentHashDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The payload record read into `out`, and the rules of its values.
std::optional<core::ErrorKind> payload_rules(const NewEvent& event, Record& out) {
  // A type that no branch names passes without a record: `out` keeps what it held, which is
  // monostate for a fresh CheckedPayload.
  const auto& type = event.entity_type;
  if (type == entity::kConversation)
    return read_as<ConversationPayload>(event.payload, "invalid conversation payload: ", out);
  if (type == entity::kMessage) {
    if (auto e = read_as<MessagePayload>(event.payload, "invalid message payload: ", out)) return e;
    // This limit counts characters, while the memory limits below count bytes, and going over it
    // is PayloadTooLarge instead of InvalidInput.
    if (core::count_chars(std::get<MessagePayload>(out).content) > kMaxMessageChars)
      return core::ErrorKind::payload_too_large(
          fmt::format("message exceeds {} characters", kMaxMessageChars));
  } else if (type == entity::kMemoryItem) {
    if (auto e = read_as<MemoryPayload>(event.payload, "invalid memory payload: ", out)) return e;
    const auto& p = std::get<MemoryPayload>(out);
    if (core::is_blank(p.key) || core::is_blank(p.kind))
      return core::ErrorKind::invalid_input("memory kind and key must not be blank");
    if (p.kind.size() > kMaxMemoryKindBytes)
      return core::ErrorKind::invalid_input(fmt::format("memory kind exceeds {} bytes", kMaxMemoryKindBytes));
    if (p.key.size() > kMaxMemoryKeyBytes)
      return core::ErrorKind::invalid_input(fmt::format("memory key exceeds {} bytes", kMaxMemoryKeyBytes));
    // Only the check matters here: the parsed kind is dropped and the record keeps its text.
    if (auto kind = core::parse_memory_kind(p.kind); !kind) return kind.error();
  } else if (type == entity::kMemoryConflict) {
    if (auto e =
            read_as<ConflictResolutionPayload>(event.payload, "invalid conflict resolution payload: ", out))
      return e;
    const auto& p = std::get<ConflictResolutionPayload>(out);
    if (!core::parse_conflict_choice(p.choice))
      return core::ErrorKind::invalid_input(fmt::format("unknown conflict choice: {}", p.choice));
  } else if (type == entity::kFile) {
    if (auto e = read_as<FilePayload>(event.payload, "invalid file payload: ", out)) return e;
    const auto& p = std::get<FilePayload>(out);
    if (core::is_blank(p.name) || core::is_blank(p.content_hash))
      return core::ErrorKind::invalid_input("file name and content hash must not be blank");
    if (!is_content_hash(p.content_hash))
      return core::ErrorKind::invalid_input(
          fmt::format("file content hash must be {} lower-case hexadecimal digits", kContentHashDigits));
  } else if (type == entity::kFileChunk) {
    if (auto e = read_as<FileChunkPayload>(event.payload, "invalid file chunk payload: ", out)) return e;
    const auto& p = std::get<FileChunkPayload>(out);
    // Indexes start at 0, so a count of 3 admits 0, 1 and 2 and refuses 3.
    if (p.chunk_count == 0 || p.chunk_index >= p.chunk_count)
      return core::ErrorKind::invalid_input(
          fmt::format("chunk index {} outside 0..{}", p.chunk_index, p.chunk_count));
  }
  return std::nullopt;
}

}  // namespace

std::optional<core::ErrorKind> validate_event(const NewEvent& event, std::size_t max_payload_bytes,
                                              std::int64_t now_ms, CheckedPayload& checked) {
  if (auto e = check_event_envelope(event, now_ms)) return e;
  if (auto e = payload_rules(event, checked.record)) return e;
  // Must look at the parsed value: in the written text a U+0000 is an escape sequence, and a
  // search for the zero byte would miss it.
  if (holds_nul(event.payload)) return core::ErrorKind::invalid_input("payload must not contain U+0000");
  std::string& written = checked.text;
  try {
    // Writing can throw; the catch turns that into a refusal of this event, so the exception does
    // not reach the caller.
    written = event.payload.dump();
  } catch (const std::exception& e) {
    return core::ErrorKind::invalid_input(fmt::format("payload not JSON-serialisable: {}", e.what()));
  }
  // Measured on the compact text, so spacing in what the sender wrote does not count. A text of
  // exactly the limit passes.
  if (written.size() > max_payload_bytes)
    return core::ErrorKind::payload_too_large(
        fmt::format("event payload is {} bytes, the limit is {}", written.size(), max_payload_bytes));
  return std::nullopt;
}

std::optional<core::ErrorKind> validate_event(const NewEvent& event, std::size_t max_payload_bytes,
                                              std::int64_t now_ms) {
  CheckedPayload checked;
  return validate_event(event, max_payload_bytes, now_ms, checked);
}

}  // namespace kiv::sync
