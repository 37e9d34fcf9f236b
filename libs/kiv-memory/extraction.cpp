#include "kiv-memory/extraction.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#include "kiv-core/text.hpp"

namespace kiv::memory {

namespace {

// Text stores the clause as a plain JSON string; NamedObject wraps it in an object under "name".
enum class ValueShape { Text, NamedObject };

// The views and the span own nothing: they refer to string literals and the constexpr tables
// below, which live as long as the program.
struct Rule {
  core::MemoryKind kind;
  std::string_view key_prefix;  // empty: the key is `fixed_key`
  std::string_view fixed_key;
  ValueShape shape;
  std::span<const std::string_view> phrases;
};

// Phrases must be written in lower case, because they are looked up in the lowered text; a capital
// letter here would never match.
constexpr std::array<std::string_view, 4> kNamePhrases{"my name is ", "call me ", "i'm called ",
                                                       "i am called "};
// Longer forms stand before their own beginnings. With "remember " first, "remember that tea is
// hot" would leave "that tea is hot" instead of "tea is hot".
constexpr std::array<std::string_view, 7> kFactPhrases{
    "remember that ", "don't forget that ", "do not forget that ", "note that ",
    "remember ",      "don't forget ",      "do not forget "};
constexpr std::array<std::string_view, 5> kPreferencePhrases{"my preference is ", "i prefer ",
                                                             "i would prefer ", "i like ", "i love "};
constexpr std::array<std::string_view, 4> kProjectPhrases{"project ", "working on ", "we're building ",
                                                          "we are building "};
constexpr std::array<std::string_view, 5> kDecisionPhrases{"decision: ", "we decided ", "we've decided ",
                                                           "we have decided ", "decided to "};
constexpr std::array<std::string_view, 3> kEventPhrases{"important: ", "reminder: ", "deadline is "};

// Table order is also output order. An empty key_prefix selects the fixed key, so the name rule
// gives "user.name" whatever the clause says.
const std::array<Rule, 6> kRules{{
    {core::MemoryKind::Fact, "", "user.name", ValueShape::Text, kNamePhrases},
    {core::MemoryKind::Fact, "fact", "", ValueShape::Text, kFactPhrases},
    {core::MemoryKind::Preference, "preference", "", ValueShape::Text, kPreferencePhrases},
    {core::MemoryKind::Project, "project", "", ValueShape::NamedObject, kProjectPhrases},
    {core::MemoryKind::Decision, "decision", "", ValueShape::Text, kDecisionPhrases},
    {core::MemoryKind::Event, "event", "", ValueShape::Text, kEventPhrases},
}};

// Code point ending at byte `end` and the index where it starts.
UChar32 char_before(std::string_view text, std::size_t end, std::size_t& start) {
  UChar32 c = 0;
  auto at = static_cast<int32_t>(end);
  // U8_PREV steps back before it reads, so `end` must be greater than 0. Malformed bytes give a
  // negative value, returned below as U+FFFD, which is no quote and so stops the trimming.
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, at, c);
  start = static_cast<std::size_t>(at);
  return c < 0 ? 0xFFFD : c;
}

bool is_quote(UChar32 c) {
  return c == '\'' || c == '"' || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

bool is_lead_skipped(UChar32 c) {
  return u_isUWhiteSpace(c) || is_quote(c) || c == '-' || c == ':';
}

}  // namespace

std::optional<std::string_view> find_phrase(std::string_view text, std::string_view lowered,
                                            std::span<const std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    // Just the first occurrence of a phrase is tried. If nothing usable follows it, the loop moves
    // on to the next phrase, not to a later occurrence.
    std::size_t at = lowered.find(phrase);
    if (at == std::string_view::npos) continue;
    std::size_t i = at + phrase.size();
    while (i < text.size()) {
      // next_char advances `next`, and `i` follows only once the character is known to be
      // skippable, so `i` ends at the start of the first kept character. For "note that - Tea",
      // `i` starts at 10, passes "-" and the blank, and stops at 12.
      std::size_t next = i;
      if (!is_lead_skipped(core::next_char(text, next))) break;
      i = next;
    }
    if (i < text.size()) return text.substr(i);
  }
  return std::nullopt;
}

std::string_view trim_clause(std::string_view remainder) {
  // Without a stop character find_first_of returns npos and substr keeps the whole remainder.
  std::string_view clause = remainder.substr(0, remainder.find_first_of("\n!,.;?"));
  // White space goes first so that quotes next to it become the outer characters; blanks inside
  // the quotes are not trimmed again.
  clause = core::trim_white_space(clause);
  std::size_t begin = 0;
  while (begin < clause.size()) {
    std::size_t next = begin;
    if (!is_quote(core::next_char(clause, next))) break;
    begin = next;
  }
  std::size_t end = clause.size();
  // The bound at `begin` lets a clause made of quotes alone shrink to empty, and keeps char_before
  // from being called at offset 0.
  while (end > begin) {
    std::size_t start = end;
    if (!is_quote(char_before(clause, end, start))) break;
    end = start;
  }
  return clause.substr(begin, end - begin);
}

std::string memory_slug(std::string_view clause) {
  std::string slug;
  // Every byte of a non-ASCII character is "other", and a run of others gives one "-", so walking
  // bytes gives the same slug as walking characters.
  for (char ch : clause) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 'A' && b <= 'Z') {
      slug.push_back(static_cast<char>(b - 'A' + 'a'));
    } else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      slug.push_back(ch);
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  std::size_t begin = slug.find_first_not_of('-');
  // The loop adds no leading "-", so npos here means that the slug is empty, as for a clause with
  // no ASCII letter or digit.
  if (begin == std::string::npos) return "item";
  std::size_t end = slug.find_last_not_of('-') + 1;
  slug = slug.substr(begin, end - begin);
  // The slug is pure ASCII by now, so cutting by bytes cannot split a character.
  if (slug.size() > kMaxSlugChars) slug.resize(kMaxSlugChars);
  return slug;
}

void push_extracted(std::vector<ExtractedMemory>& out, TakenKeys& taken, const ExtractionSource& source,
                    core::MemoryKind kind, std::string key, json::Value value, std::string summary) {
  // emplace stores a copy of the key, which leaves `key` intact for the move below. The first
  // candidate for a kind and key wins, and later ones are dropped without notice.
  if (!taken.emplace(kind, key).second) return;
  out.push_back(ExtractedMemory{.kind = kind,
                                .key = std::move(key),
                                .value = std::move(value),
                                .summary = std::move(summary),
                                .source_message_id = source.source_message_id,
                                .source_conversation_id = source.source_conversation_id,
                                .project_id = source.project_id});
}

std::vector<ExtractedMemory> extract_memories(std::string_view text, const ExtractionSource& source) {
  // Lowering ASCII alone keeps the byte length, so an offset found in `lowered` is valid in
  // `text`.
  const std::string lowered = core::ascii_lower(text);
  std::vector<ExtractedMemory> out;
  TakenKeys taken;
  for (const Rule& rule : kRules) {
    std::optional<std::string_view> remainder = find_phrase(text, lowered, rule.phrases);
    if (!remainder) continue;
    std::string_view clause = trim_clause(*remainder);
    std::size_t chars = core::count_chars(clause);
    // A refused clause ends its rule; no other phrase of that rule is tried. "remember that ok"
    // leaves "ok", 2 characters against a minimum of 3, and yields no fact.
    if (chars < kMinClauseChars || chars > kMaxClauseChars) continue;
    std::string key = rule.key_prefix.empty() ? std::string(rule.fixed_key)
                                              : fmt::format("{}.{}", rule.key_prefix, memory_slug(clause));
    json::Value value = rule.shape == ValueShape::NamedObject ? json::Value{{"name", std::string(clause)}}
                                                              : json::Value(std::string(clause));
    // The clause is a view into the caller's text, so key, value and summary each get their own
    // string and the results may outlive that text.
    push_extracted(out, taken, source, rule.kind, std::move(key), std::move(value), std::string(clause));
  }
  return out;
}

}  // namespace kiv::memory
