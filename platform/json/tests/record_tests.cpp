// The generic record reader and writer, with records made for the test.

#include <gtest/gtest.h>

#include "json/api.hpp"
#include "json/extended.hpp"
#include "json/query.hpp"

namespace kiv::json::test {

enum class Color { Red, Green, Blue };
// The tag type alone selects the overload, so no Color value is needed. The order of the table is
// also the order in which a refusal lists the accepted names.
constexpr auto describe(tag<Color>) {
  return enumeration<Color>({{Color::Red, "red"}, {Color::Green, "green"}, {Color::Blue, "blue"}});
}

struct Inner {
  std::uint32_t n = 0;
  std::string s;
};
constexpr auto describe(tag<Inner>) {
  return record<Inner>("Inner", required("n", &Inner::n), required("s", &Inner::s));
}

// The fields cover the ways a member can be absent: refused, read as empty, or left at its
// default. `extra` takes JSON of any shape and starts as null.
struct Sample {
  std::int64_t id = 0;
  Color color = Color::Red;
  std::optional<std::string> note;
  std::vector<Inner> items;
  Value extra;
  std::optional<std::uint8_t> level;
};
// The order here is the writing order and also the position of each field in the array form, so
// moving an entry changes both. An object may leave out `note`, but an array may not:
// `[1,"red",null]` is read and `[1,"red"]` is refused. Defaulted fields may be missing from the
// end of an array. Without omit_none an empty member is still written, as `extra` is with null.
constexpr auto describe(tag<Sample>) {
  return record<Sample>("Sample", required("id", &Sample::id), required("color", &Sample::color),
                        optional("note", &Sample::note).omit_none(), defaulted("items", &Sample::items),
                        defaulted("extra", &Sample::extra), defaulted("level", &Sample::level).omit_none());
}

// A record built on Inner: its own members around Inner's table.
struct Outer : Inner {
  std::int64_t id = 0;
  std::optional<std::string> tail;
};
// Inner's entries take the place where its table is passed, between `id` and `tail`, so array
// positions run id, n, s, tail and the element count in messages is 4.
constexpr auto describe(tag<Outer>) {
  return extended_record<Outer>("Outer", required("id", &Outer::id), describe(tag<Inner>{}),
                                defaulted("tail", &Outer::tail).omit_none());
}

struct Ping {
  std::int64_t ts_ms = 0;
};
// The name is used as it stands after the word "struct" in messages, which is why it holds
// "variant" and the enum's name.
constexpr auto describe(tag<Ping>) {
  return record<Ping>("variant Frame::Ping", required("ts_ms", &Ping::ts_ms));
}
struct Hello {
  std::uint32_t version = 0;
  std::optional<std::string> client;
};
constexpr auto describe(tag<Hello>) {
  return record<Hello>("variant Frame::Hello", required("version", &Hello::version),
                       defaulted("client", &Hello::client));
}
struct Frame : std::variant<Ping, Hello> {
  using variant::variant;
  // Inherited constructors do not include the default one, so it is declared here; a fresh Frame
  // holds a Ping with ts_ms 0.
  Frame() : variant(Ping{}) {}
};
// The tag shares one object with the fields of the chosen alternative, so an alternative must not
// have a field named `type` itself.
constexpr auto describe(tag<Frame>) {
  return tagged<Frame>("Frame", "type", alternative<Ping>("ping"), alternative<Hello>("hello"));
}

// Each member is optional, so a parameter that was not given can be told from one given as 0 or
// false.
struct Query {
  std::optional<std::int64_t> since;
  std::optional<std::uint32_t> limit;
  std::optional<bool> archived;
};
constexpr auto describe(tag<Query>) {
  return record<Query>("Query", defaulted("since", &Query::since), defaulted("limit", &Query::limit),
                       defaulted("archived", &Query::archived));
}

template <class T>
std::string refusal(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "ok" : r.error().with_path();
}

// Reads in two stages, text to Value and then Value to T, so faults of the second stage have no
// position. A mistyped input gives a string that no case expects, and so cannot pass for a refusal
// by the record reader.
template <class T>
std::string tree_refusal(std::string_view text) {
  auto v = parse_value(text);
  if (!v) return "bad test input";
  auto r = from_value<T>(*v);
  return r ? "ok" : r.error().with_path();
}

TEST(Record, TextRefusalsNameThePathAndPosition) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The column shows when a check runs. A repeated `id` is refused at column 12, the end of the
  // second key, before its value is read. A missing field is known only at the closing brace, and
  // the first one in declared order is named. Values of unknown keys are skipped but still have to
  // be valid JSON. An enum is read from its name or from an object with that name as the single
  // key and null as the value.
  const Case cases[] = {
      {R"({"id":1,"color":"red"})", "ok"},
      {R"({"color":"red","id":1,"unknown":[1,{"x":[]}]})", "ok"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":1})", "missing field `color` at line 1 column 8"},
      {R"({"id":1,"id":2,"color":"red"})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":"1","color":"red"})", "id: invalid type: string \"1\", expected i64 at line 1 column 9"},
      {R"({"id":1.0,"color":"red"})",
       "id: invalid type: floating point `1.0`, expected i64 at line 1 column 9"},
      {R"({"id":9223372036854775808,"color":"red"})",
       "id: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {R"({"id":null,"color":"red"})", "id: invalid type: null, expected i64 at line 1 column 10"},
      {R"({"id":1,"color":"Red"})",
       "color: unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 21"},
      {R"({"id":1,"color":{"blue":null}})", "ok"},
      {R"({"id":1,"color":{"blue":1}})",
       "color: invalid type: integer `1`, expected unit at line 1 column 25"},
      {R"({"id":1,"color":5})", "color: expected value at line 1 column 17"},
      {R"({"id":1,"color":"red","items":[{"n":1,"s":"a"},{"n":-1,"s":"b"}]})",
       "items[1].n: invalid value: integer `-1`, expected u32 at line 1 column 54"},
      {R"({"id":1,"color":"red","items":[{"n":1}]})", "items[0]: missing field `s` at line 1 column 38"},
      {R"({"id":1,"color":"red","level":256})",
       "level: invalid value: integer `256`, expected u8 at line 1 column 33"},
      {R"({"id":1,"color":"red","unknown":[1,}])", "unknown: expected value at line 1 column 36"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"([1,"red",null])", "ok"},
      {R"([1])", "invalid length 1, expected struct Sample with 6 elements at line 1 column 3"},
      {R"([1,"red",null,[],null,null,7])", "trailing characters at line 1 column 28"},
      {R"([1,"red"])", "invalid length 2, expected struct Sample with 6 elements at line 1 column 9"},
      {R"({"id":1,"color":"red"} x)", "trailing characters at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Sample>(c.text), c.expected) << c.text;
}

TEST(Record, CategoriesSeparateSyntaxFromData) {
  // The text ends after a comma, so it is not complete JSON. The second input is well formed and
  // fails only on the type of a value, which makes it a data fault.
  auto syntax = from_text<Sample>(R"({"id":1,)");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().category, ReadError::Category::Syntax);
  auto data = from_text<Sample>(R"({"id":true,"color":"red"})");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().category, ReadError::Category::Data);
}

TEST(Record, TreeReadingVisitsKeysInOrderWithoutPositions) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The wording differs from text reading as well: null is called "unit value", and a number for
  // `color` is a type fault here but "expected value" in text. Faults inside a field carry no path
  // either.
  const Case cases[] = {
      {R"({"id":1,"color":"red"})", "ok"},
      // "color" sorts before "id": its fault is the one reported.
      {R"({"id":"x","color":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"id":null,"color":"red"})", "invalid type: unit value, expected i64"},
      {R"({"id":1,"color":{}})", "invalid value: map, expected map with a single key"},
      {R"({"id":1})", "missing field `color`"},
      {R"([1,"red",null,[],null,null,7])", "invalid length 7, expected fewer elements in array"},
      {R"([1])", "invalid length 1, expected struct Sample with 6 elements"},
      {R"(null)", "invalid type: unit value, expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_refusal<Sample>(c.text), c.expected) << c.text;
}

TEST(Record, WritesDeclaredOrderAndOmitsNone) {
  Sample s;
  s.id = -3;
  s.color = Color::Blue;
  s.items = {{1, "a\"b"}};
  // `note` and `level` are empty and vanish, while `extra` stays as null.
  EXPECT_EQ(to_text(s), R"({"id":-3,"color":"blue","items":[{"n":1,"s":"a\"b"}],"extra":null})");
  s.note = "n";
  s.level = 7;
  s.extra = Value::object({{"b", 1}, {"a", 2}});
  EXPECT_EQ(
      to_text(s),
      R"({"id":-3,"color":"blue","note":"n","items":[{"n":1,"s":"a\"b"}],"extra":{"a":2,"b":1},"level":7})");
  // Going through a Value loses the declared order, because its objects sort their keys.
  EXPECT_EQ(
      json::to_text(to_value(s)),
      R"({"color":"blue","extra":{"a":2,"b":1},"id":-3,"items":[{"n":1,"s":"a\"b"}],"level":7,"note":"n"})");
  // Sample has no equality operator, so the round trip is checked by comparing the two texts.
  auto back = from_text<Sample>(to_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(to_text(*back), to_text(s));
}

TEST(Record, ExtendedSplicesTheBaseTableInPlace) {
  Outer o;
  o.id = 4;
  o.n = 2;
  o.s = "x";
  EXPECT_EQ(to_text(o), R"({"id":4,"n":2,"s":"x"})");
  o.tail = "t";
  EXPECT_EQ(to_text(o), R"({"id":4,"n":2,"s":"x","tail":"t"})");

  // The values fill id, n and s in table order; `tail` is defaulted and may be missing at the end.
  auto back = from_text<Outer>(R"([7,3,"y"])");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 7);
  EXPECT_EQ(back->n, 3u);
  EXPECT_EQ(back->s, "y");
  EXPECT_FALSE(back->tail);
  EXPECT_EQ(refusal<Outer>(R"({"id":1,"n":1})"), "missing field `s` at line 1 column 14");
  EXPECT_EQ(refusal<Outer>(R"([1,1])"),
            "invalid length 2, expected struct Outer with 4 elements at line 1 column 5");
}

TEST(Tagged, ReadsTheTagAnywhere) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // A member cannot be matched to a struct until the tag is known, and the tag may come last.
  // Faults in the tag itself carry a position; those in the alternative's fields have neither
  // position nor path, even when the tag comes first. In the array form the first element is the
  // tag and is not counted: `["hello"]` has length 0, and `["ping",1,2]` has length 2 where 1 is
  // expected.
  const Case cases[] = {
      {R"({"type":"ping","ts_ms":5})", "ok"},
      {R"({"ts_ms":5,"type":"ping"})", "ok"},
      {R"({"ts_ms":5,"type":"Ping"})",
       "unknown variant `Ping`, expected `ping` or `hello` at line 1 column 24"},
      {R"({"type":"ping","type":"ping","ts_ms":5})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"ping","ts_ms":5,"ts_ms":6})", "duplicate field `ts_ms`"},
      {R"({"type":"ping"})", "missing field `ts_ms`"},
      {R"({"ts_ms":5})", "missing field `type` at line 1 column 11"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"ping","ts_ms":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"type":"ping","ts_ms":5,"extra":{"deep":[1,2]}})", "ok"},
      {R"("ping")",
       "invalid type: string \"ping\", expected internally tagged enum Frame at line 1 column 6"},
      {R"(["ping",1])", "ok"},
      {R"(["hello"])", "invalid length 0, expected struct variant Frame::Hello with 2 elements"},
      {R"(["ping",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["hello",1])", "ok"},
      {R"([])", "missing field `type` at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Frame>(c.text), c.expected) << c.text;

  // The tag comes last and the fields are reversed; writing puts the tag first and the fields in
  // declared order.
  auto f = from_text<Frame>(R"({"client":"x","version":1,"type":"hello"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(to_text(*f), R"({"type":"hello","version":1,"client":"x"})");
  EXPECT_EQ(json::to_text(to_value(*f)), R"({"client":"x","type":"hello","version":1})");
}

TEST(Query, ReadsFormPairs) {
  struct Case {
    std::string_view query;
    std::string_view expected;
  };
  // Form decoding runs before number parsing: a bare `+` becomes a space and fails as a digit,
  // while `%2B25` becomes `+25` and reads as 25. A bad digit wins over overflow, as the twenty
  // nines followed by `x` show. A lone `-` counts as a bad digit, not as empty, and an unsigned
  // field refuses the minus sign. Unknown keys such as `cursor` are ignored, but a repeated known
  // key is refused.
  const Case cases[] = {
      {"", "ok"},
      {"since=5&limit=%2B25&cursor=9", "ok"},
      {"limit=+25", "limit: invalid digit found in string"},
      {"limit=-1", "limit: invalid digit found in string"},
      {"limit=", "limit: cannot parse integer from empty string"},
      {"limit=1.5", "limit: invalid digit found in string"},
      {"limit=4294967296", "limit: number too large to fit in target type"},
      {"limit=99999999999999999999", "limit: number too large to fit in target type"},
      {"limit=99999999999999999999x", "limit: invalid digit found in string"},
      {"since=%2B-5", "since: invalid digit found in string"},
      {"since=-", "since: invalid digit found in string"},
      {"since=-9223372036854775809", "since: number too small to fit in target type"},
      {"since=1&since=2", "duplicate field `since`"},
      {"archived=TRUE", "archived: provided string was not `true` or `false`"},
      {"archived=true", "ok"},
  };
  for (const auto& c : cases) {
    auto q = from_query<Query>(c.query);
    EXPECT_EQ(q ? std::string("ok") : q.error().with_path(), c.expected) << c.query;
  }
  auto q = from_query<Query>("since=-7&limit=%2B25");
  ASSERT_TRUE(q);
  // An empty optional never equals a plain value, so this also checks that the field was filled.
  EXPECT_EQ(q->since, -7);
  EXPECT_EQ(q->limit, 25u);
}

}  // namespace kiv::json::test
