/*
 * Converts between the forms the payloads and merge code use and those the stores write: raw bytes
 * to a hash text, base64 to bytes, merge conflicts to a JSON array, a memory item to its search
 * vector. The functions share no state and touch no database, so a caller can run them before its
 * first statement.
 */
#include "kiv-store/content_helpers.hpp"

#include <fmt/format.h>

#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-memory/search.hpp"

namespace kiv::store {

std::string sha256_digest(std::span<const std::uint8_t> bytes) {
  return core::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Success with none means that no content was sent, which callers must tell apart from a decoding
// refusal.
Outcome<std::optional<std::vector<std::uint8_t>>> decode_file_content(const sync::FilePayload& payload) {
  if (!payload.content_base64) return std::optional<std::vector<std::uint8_t>>{};
  auto bytes = core::decode_base64_strict(*payload.content_base64);
  if (!bytes)
    return std::unexpected(Failure(
        core::ErrorKind::invalid_input(fmt::format("invalid base64 file content: {}", bytes.error()))));
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

// The array is flat, two elements per entry: entry i sits at 2i and 2i+1, so three entries give
// six elements.
json::Value write_conflict_candidates(const std::vector<memory::MergeConflictEntry>& entries) {
  json::Value out = json::Value::array();
  for (const auto& entry : entries) {
    out.push_back(json::to_value(entry.first));
    out.push_back(json::to_value(entry.second));
  }
  return out;
}

std::vector<double> memory_embedding_text(std::string_view key, std::optional<std::string_view> second,
                                          const json::Value& value) {
  auto floats = memory::embed_text(memory::kSearchDims, memory::memory_search_text(key, second, value));
  return std::vector<double>(floats.begin(), floats.end());
}

}  // namespace kiv::store
