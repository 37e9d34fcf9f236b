/*
 * Checks how memories are drawn from message text by set phrases such as "my name is ".
 * extract_memories is tested as a whole, for its rules, length limits and source ids. The helpers
 * that find a phrase, trim its clause, build a key and drop repeats are then tested alone, so a
 * failure there points to the step behind a wrong extraction.
 */
#include <gtest/gtest.h>

#include <array>

#include "kiv-memory/extraction.hpp"

namespace kiv::memory {
namespace {

using core::MemoryKind;

struct Expected {
  MemoryKind kind;
  std::string key;
  std::string summary;
};

struct Case {
  std::string text;
  std::vector<Expected> expected;
};

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += unit;
  return out;
}

TEST(ExtractMemories, RulesAndTheirEdges) {
  // A slug holds at most 60 characters: 59 of "a" and the hyphen for the space fill it, so no "b"
  // fits and the trailing hyphen stays.
  std::string long_slug_clause = repeat("a", 59) + " " + repeat("b", 10);
  // Names pass from 3 to 500 characters, counted as characters and not bytes: 400 of "é" take 800
  // bytes and still pass. A clause that is too short or empty after cutting yields nothing even
  // when another phrase follows, as in "my name is !! call me Bob". Phrases also match inside a
  // word, so "recall me Bob" gives Bob.
  const std::vector<Case> cases = {
      {"My name is Ada.", {{MemoryKind::Fact, "user.name", "Ada"}}},
      {"my name is Al", {}},
      {"my name is Bea", {{MemoryKind::Fact, "user.name", "Bea"}}},
      {"call me " + repeat("x", 500), {{MemoryKind::Fact, "user.name", repeat("x", 500)}}},
      {"call me " + repeat("x", 501), {}},
      {"call me " + repeat("é", 400), {{MemoryKind::Fact, "user.name", repeat("é", 400)}}},
      {"MY NAME IS 'Ada'!", {{MemoryKind::Fact, "user.name", "Ada"}}},
      {"remember that the server restarts at noon, ok",
       {{MemoryKind::Fact, "fact.the-server-restarts-at-noon", "the server restarts at noon"}}},
      {"remember that x. Don't forget that we meet Monday", {}},
      {"my name is !! call me Bob", {}},
      {"I'm called Bob. my name is   ", {{MemoryKind::Fact, "user.name", "Bob"}}},
      {"call me Bob \"", {{MemoryKind::Fact, "user.name", "Bob "}}},
      {"recall me Bob", {{MemoryKind::Fact, "user.name", "Bob"}}},
      {"remember that \u201cthe sky is blue\u201d",
       {{MemoryKind::Fact, "fact.the-sky-is-blue", "the sky is blue"}}},
      {"Note that \n- line two\nrest", {{MemoryKind::Fact, "fact.line-two", "line two"}}},
      {"We're building a garden planner for two",
       {{MemoryKind::Project, "project.a-garden-planner-for-two", "a garden planner for two"}}},
      {"Decision: use SQLite; drop the rest", {{MemoryKind::Decision, "decision.use-sqlite", "use SQLite"}}},
      {"I prefer tea. The deadline is Friday",
       {{MemoryKind::Preference, "preference.tea", "tea"}, {MemoryKind::Event, "event.friday", "Friday"}}},
      {"remember that \u65e5\u672c\u8a9e\u306e\u30e1\u30e2",
       {{MemoryKind::Fact, "fact.item", "\u65e5\u672c\u8a9e\u306e\u30e1\u30e2"}}},
      {"remember that " + long_slug_clause,
       {{MemoryKind::Fact, "fact." + repeat("a", 59) + "-", long_slug_clause}}},
      {"", {}},
      {"nothing to see here", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    std::vector<ExtractedMemory> got = extract_memories(c.text, {});
    // Must stop on a wrong count, because the loop below indexes both lists up to got.size().
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].kind, c.expected[k].kind);
      EXPECT_EQ(got[k].key, c.expected[k].key);
      EXPECT_EQ(got[k].summary, c.expected[k].summary);
    }
  }
}

TEST(ExtractMemories, ValuesAndSourceIdentifiers) {
  ExtractionSource source{.source_message_id = core::new_id(), .source_conversation_id = core::new_id()};
  std::vector<ExtractedMemory> got =
      extract_memories("My name is Ada. We are building a garden planner", source);
  ASSERT_EQ(got.size(), 2u);
  // A name is stored as a bare string, but a project as an object with a name member.
  EXPECT_EQ(got[0].value, json::Value("Ada"));
  EXPECT_EQ(got[1].value, json::Value({{"name", "a garden planner"}}));
  for (const ExtractedMemory& m : got) {
    EXPECT_EQ(m.source_message_id, source.source_message_id);
    EXPECT_EQ(m.source_conversation_id, source.source_conversation_id);
    EXPECT_FALSE(m.project_id.has_value());
  }
}

TEST(FindPhrase, TableOrderAndSliceOfTheOriginalText) {
  constexpr std::array<std::string_view, 2> phrases{"call me ", "my name is "};
  // "Call Me" comes later in the text but first in the table, and table order decides, so Bob is
  // found and not Ada.
  std::string text = "My name is Ada, Call Me  -Bob";
  std::string lowered = "my name is ada, call me  -bob";
  std::optional<std::string_view> got = find_phrase(text, lowered, phrases);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "Bob");
  // The result is a view into text, not into lowered, which keeps the capitals and ties its
  // lifetime to text.
  EXPECT_EQ(got->data(), text.data() + text.size() - 3);
  EXPECT_FALSE(find_phrase("call me \u2019 ", "call me \u2019 ", phrases).has_value());
}

TEST(TrimClause, CutsAndTrims) {
  // A newline or a mark such as "!" ends the clause; a carriage return or a colon does not. Outer
  // white space goes before the quotes do, so a space inside them stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Bob \"", "Bob "},
      {"  'Ada'! more", "Ada"},
      {"a\rb: c", "a\rb: c"},
      {"\u201cquoted\u201d\u2019", "quoted"},
      {"first\nsecond", "first"},
      {"\" spaced \"", " spaced "},
      {"?", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_clause(in), out) << in;
}

TEST(MemorySlug, Table) {
  // Runs of anything but ASCII letters and digits become one hyphen, with none left at the start;
  // "item" is used when nothing remains. The last row cuts 80 characters to 60.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello, World!", "hello-world"},
      {"  --x__y--  ", "x-y"},
      {"\u00dcn\u00efcode 42", "n-code-42"},
      {"\u65e5\u672c\u8a9e", "item"},
      {"", "item"},
      {repeat("ab", 40), repeat("ab", 30)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(memory_slug(in), out) << in;
}

TEST(PushExtracted, DropsATakenKindAndKey) {
  std::vector<ExtractedMemory> out;
  TakenKeys taken;
  // Only a repeat of both kind and key is dropped: the second push loses to the first, while the
  // third differs in kind and stays.
  push_extracted(out, taken, {}, MemoryKind::Fact, "fact.a", "a", "a");
  push_extracted(out, taken, {}, MemoryKind::Fact, "fact.a", "b", "b");
  push_extracted(out, taken, {}, MemoryKind::Event, "fact.a", "c", "c");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].summary, "a");
  EXPECT_EQ(out[1].kind, MemoryKind::Event);
}

}  // namespace
}  // namespace kiv::memory
