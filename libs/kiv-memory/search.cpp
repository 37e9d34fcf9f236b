/*
 * Splits text into words and derives from them the two signals that search_score combines: hashed
 * embeddings and word overlap. next_word is the single tokenizer; words_of and term_set drain it,
 * so embed_text and term_overlap agree on what a word is. memory_search_text builds the text that
 * stands for an item. Nothing is kept between calls, and the position in a text lives in the
 * caller's cursor.
 */
#include "kiv-memory/search.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "invariant/assert.hpp"
#include "json/writer.hpp"
#include "kiv-core/text.hpp"

namespace kiv::memory {

namespace {

// These are the standard 64-bit FNV parameters. Changing either moves terms to other components,
// so new vectors would no longer be comparable with those computed before.
constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr float kEpsilon = 1.1920929e-7f;

// ASCII is answered without a property lookup. "_" is not a word character, so "user_name" is two
// words and the "_" that joins a hashed pair cannot occur inside a word.
bool is_word_char(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  constexpr std::uint32_t kNumeric = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & kNumeric) != 0;
}

// Takes the whole word, not single characters, because the final sigma depends on its neighbours.
// The result may differ in byte length from the input.
std::string lower_word(std::string_view word) {
  bool ascii =
      std::all_of(word.begin(), word.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) return core::ascii_lower(word);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(word.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(word.data(), static_cast<int32_t>(word.size())), sink,
                            nullptr, status);
  // The word holds only whole, valid characters, so the mapping cannot fail on its input.
  KIV_ASSERT(U_SUCCESS(status));
  if (U_FAILURE(status)) return std::string(word);
  return out;
}

// Continues from the `h` passed in, so hashing pieces in turn equals hashing their concatenation.
// The unsigned cast keeps bytes above 0x7F from being sign-extended, and the product wraps modulo
// 2^64.
void hash_bytes(std::uint64_t& h, std::string_view bytes) {
  for (char ch : bytes) {
    h ^= static_cast<unsigned char>(ch);
    h *= kFnvPrime;
  }
}

}  // namespace

std::optional<std::string> next_word(WordCursor& cursor) {
  std::string_view text = cursor.text;
  // An offset past the end is clamped and reads as the end of the text.
  std::size_t i = std::min(cursor.offset, text.size());
  // The text's size doubles as "no word found", since a real start is always smaller.
  std::size_t start = text.size();
  while (i < text.size()) {
    std::size_t at = i;
    if (is_word_char(core::next_char(text, i))) {
      start = at;
      break;
    }
  }
  if (start == text.size()) {
    cursor.offset = text.size();
    return std::nullopt;
  }
  std::size_t end = i;
  while (i < text.size()) {
    // next_char has already moved `i` past the separator, while `end` still marks the word's end.
    // For "Hi, Bob" the first call returns "hi" with end 2 and leaves the offset at 3; the second
    // returns "bob".
    if (!is_word_char(core::next_char(text, i))) break;
    end = i;
  }
  cursor.offset = i;
  return lower_word(text.substr(start, end - start));
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  WordCursor cursor{text};
  while (auto word = next_word(cursor)) words.push_back(std::move(*word));
  return words;
}

std::set<std::string> term_set(std::string_view text) {
  std::set<std::string> set;
  WordCursor cursor{text};
  while (auto word = next_word(cursor)) set.insert(std::move(*word));
  return set;
}

float term_overlap(std::string_view query, std::string_view text) {
  std::set<std::string> q = term_set(query);
  // Avoids 0/0. Otherwise, query "red red car" against "a red bike" finds 1 of 2 distinct words
  // and gives 0.5.
  if (q.empty()) return 0.0f;
  std::set<std::string> t = term_set(text);
  std::size_t found = std::count_if(q.begin(), q.end(), [&](const std::string& w) { return t.contains(w); });
  return static_cast<float>(found) / static_cast<float>(q.size());
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = kFnvOffsetBasis;
  hash_bytes(h, bytes);
  return h;
}

std::vector<float> embed_text(std::uint64_t dims, std::string_view text) {
  // A size of 0 would make the modulo below undefined, so it becomes 1.
  std::uint64_t n = dims == 0 ? 1 : dims;
  std::vector<float> v(n, 0.0f);
  // The remainder picks the component and the top bit the sign, so different terms sharing a
  // component may add up or cancel.
  auto add = [&](std::uint64_t h) { v[h % n] += (h >> 63) != 0 ? 1.0f : -1.0f; };

  // Pairs are hashed as first word, "_", second word without building the joined text.
  std::vector<std::string> words = words_of(text);
  for (const std::string& w : words) add(fnv1a_64(w));
  // Written as `k + 1 <` because `words.size() - 1` would wrap around for an empty list. Three
  // words give two pairs, five terms in all.
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    std::uint64_t h = kFnvOffsetBasis;
    hash_bytes(h, words[k]);
    hash_bytes(h, "_");
    hash_bytes(h, words[k + 1]);
    add(h);
  }

  float sum = 0.0f;
  for (float x : v) sum += x * x;
  float norm = std::sqrt(sum);
  // Cancelled terms can leave a zero vector even when there are words; it is then returned
  // undivided.
  if (norm > kEpsilon) {
    for (float& x : v) x /= norm;
  }
  return v;
}

std::string memory_search_text(std::string_view key, std::optional<std::string_view> summary,
                               const json::Value& value) {
  std::string out(key);
  out += ' ';
  if (summary) {
    out += *summary;
    out += ' ';
  }
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
  } else {
    json::write_value(out, value);
  }
  return out;
}

float search_score(std::span<const float> query_embedding, std::span<const float> item_embedding,
                   float overlap) {
  // Dot product and both lengths cover the same first `n` components.
  std::size_t n = std::min(query_embedding.size(), item_embedding.size());
  float dot = 0.0f, query_sum = 0.0f, item_sum = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    dot += query_embedding[k] * item_embedding[k];
    query_sum += query_embedding[k] * query_embedding[k];
    item_sum += item_embedding[k] * item_embedding[k];
  }
  float norm_product = std::sqrt(item_sum) * std::sqrt(query_sum);
  float cosine_part = 0.0f;
  if (norm_product > kEpsilon) {
    // Rounding can push the quotient slightly outside -1..1.
    float cosine = std::clamp(dot / norm_product, -1.0f, 1.0f);
    cosine_part = 0.8f * std::max(cosine, 0.0f);
  }
  // A cosine of 0.5 and an overlap of 0.5 give 0.4 + 0.1 = 0.5. When either embedding is all
  // zeros, the overlap alone counts, for at most 0.2.
  return std::clamp(cosine_part + 0.2f * overlap, 0.0f, 1.0f);
}

}  // namespace kiv::memory
