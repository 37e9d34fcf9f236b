#include "kiv-sync/validate.hpp"

#include <fmt/format.h>

#include "kiv-core/enums.hpp"
#include "kiv-core/time.hpp"
#include "kiv-sync/payloads.hpp"

namespace kiv::sync {
namespace {

// Unicode White_Space, as in the envelope's blank test.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b >> 5) == 0x6 && i + 1 < text.size()) {
      c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
      n = 2;
    } else if ((b >> 4) == 0xE && i + 2 < text.size()) {
      c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      n = 3;
    } else {
      return false;  // four-byte characters are never white space
    }
    if (!is_space(c)) return false;
    i += n;
  }
  return true;
}

template <class P>
std::optional<core::ErrorKind> read_as(const json::Value& payload, std::string_view prefix, P& out) {
  auto read = json::from_value<P>(payload);
  if (!read) return core::ErrorKind::invalid_input(fmt::format("{}{}", prefix, read.error().with_path()));
  out = std::move(*read);
  return std::nullopt;
}

std::optional<core::ErrorKind> payload_rules(const NewEvent& event) {
  const auto& type = event.entity_type;
  if (type == entity::kMessage) {
    MessagePayload p;
    if (auto e = read_as(event.payload, "invalid message payload: ", p)) return e;
    if (count_chars(p.content) > kMaxMessageChars)
      return core::ErrorKind::payload_too_large(fmt::format("message exceeds {} characters", kMaxMessageChars));
  } else if (type == entity::kMemoryItem) {
    MemoryPayload p;
    if (auto e = read_as(event.payload, "invalid memory payload: ", p)) return e;
    if (is_blank(p.key) || is_blank(p.kind))
      return core::ErrorKind::invalid_input("memory kind and key must not be blank");
    if (auto kind = core::parse_memory_kind(p.kind); !kind) return kind.error();
  } else if (type == entity::kMemoryConflict) {
    ConflictResolutionPayload p;
    if (auto e = read_as(event.payload, "invalid conflict resolution payload: ", p)) return e;
    if (!core::parse_conflict_choice(p.choice))
      return core::ErrorKind::invalid_input(fmt::format("unknown conflict choice: {}", p.choice));
  } else if (type == entity::kFile) {
    FilePayload p;
    if (auto e = read_as(event.payload, "invalid file payload: ", p)) return e;
    if (is_blank(p.name) || is_blank(p.content_hash))
      return core::ErrorKind::invalid_input("file name and content hash must not be blank");
  } else if (type == entity::kFileChunk) {
    FileChunkPayload p;
    if (auto e = read_as(event.payload, "invalid file chunk payload: ", p)) return e;
    if (p.chunk_count == 0 || p.chunk_index >= p.chunk_count)
      return core::ErrorKind::invalid_input(fmt::format("chunk index {} outside 0..{}", p.chunk_index, p.chunk_count));
  }
  return std::nullopt;
}

}  // namespace

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<core::ErrorKind> validate_event(const NewEvent& event, std::size_t max_payload_bytes,
                                              std::int64_t now_ms) {
  if (auto e = check_event_envelope(event, now_ms)) return e;
  if (auto e = payload_rules(event)) return e;
  std::string written;
  try {
    written = event.payload.dump();
  } catch (const std::exception& e) {
    return core::ErrorKind::invalid_input(fmt::format("payload not JSON-serialisable: {}", e.what()));
  }
  if (written.size() > max_payload_bytes)
    return core::ErrorKind::payload_too_large(
        fmt::format("event payload is {} bytes, the limit is {}", written.size(), max_payload_bytes));
  return std::nullopt;
}

std::optional<core::ErrorKind> validate_event(const NewEvent& event, std::size_t max_payload_bytes) {
  return validate_event(event, max_payload_bytes, core::now_ms());
}

}  // namespace kiv::sync
