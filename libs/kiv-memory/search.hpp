#pragma once
// Search terms and the hashed text embedding that memory search ranks by. Pure, never fails.
//
// A word is a maximal run of alphanumeric characters (the Alphabetic property, or general category
// Nd, Nl or No), lower-cased with the full Unicode mapping of the root locale, so a capital sigma
// ending a word becomes the final sigma. Everything else separates words. The terms of a text are its
// words in order, then one "first_second" pair for each two neighbouring words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kiv::memory {

// Position in a text for next_word.
struct WordCursor {
  std::string_view text;
  std::size_t offset = 0;  // byte offset of the next character to look at
};

// The next word, lower-cased, or none at the end of the text.
std::optional<std::string> next_word(WordCursor& cursor);

// The words in order.
std::vector<std::string> words_of(std::string_view text);

// The distinct words (no pairs).
std::set<std::string> term_set(std::string_view text);

// Share of the query's distinct words found among the text's words; 0 when the query has none.
float term_overlap(std::string_view query, std::string_view text);

// FNV-1a 64 over the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);

// Every term adds +1 (hash's top bit set) or -1 to component hash mod n, n = dims or 1 when dims is 0;
// the vector is then divided by its length when that exceeds 2^-23. No terms: all zeros.
std::vector<float> embed_text(std::uint64_t dims, std::string_view text);

// Dimensions of the embeddings that memory search and the centre compute.
inline constexpr std::uint64_t kSearchDims = 256;

// The text an item is matched by: key, " ", summary and " " when there is one (an empty one too),
// then the value: a JSON string's contents, any other value as compact JSON text.
std::string memory_search_text(std::string_view key, std::optional<std::string_view> summary,
                               const json::Value& value);

// Score of one item: 0.8 × the cosine of the two embeddings (0 when the product of their lengths is at
// most 2^-23; clamped to -1..1, negative counts as 0) plus 0.2 × overlap, clamped to 0..1; all in
// 32-bit floats, sums accumulated in index order. Both vectors have the same length.
float search_score(std::span<const float> query_embedding, std::span<const float> item_embedding,
                   float overlap);

}  // namespace kiv::memory
