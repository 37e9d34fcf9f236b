#pragma once
// Small pure helpers of the file and memory stores: the content hash text, the decoding of inline file
// content, the candidates column of a memory conflict and the embedding of a memory item.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kiv-memory/merge.hpp"
#include "kiv-store/outcome.hpp"
#include "kiv-sync/payloads.hpp"

namespace kiv::store {

// The model name stored beside every embedding the centre computes.
inline constexpr std::string_view kEmbeddingModel = "hashing-v1";

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_digest(std::span<const std::uint8_t> bytes);

// None without content_base64; otherwise its strict standard base64 decoding. A fault is refused as
// InvalidInput "invalid base64 file content: {the decoder's description}".
Outcome<std::optional<std::vector<std::uint8_t>>> decode_file_content(const sync::FilePayload& payload);

// For each entry in order its first then its second candidate, as objects whose absent optional members
// are left out. The base values are not written.
json::Value write_conflict_candidates(const std::vector<memory::MergeConflictEntry>& entries);

// The 256-number embedding of "key second value" (the second text and its blank only when given; a JSON
// string as its characters, any other value as compact JSON).
std::vector<double> memory_embedding_text(std::string_view key, std::optional<std::string_view> second,
                                          const json::Value& value);

}  // namespace kiv::store
