// Syntax faults, positions, nesting and number classes of the text reader.

#include <gtest/gtest.h>

#include "json/api.hpp"
#include "json/utf8.hpp"

namespace kiv::json {
namespace {

// Folds both outcomes into one string, "ok" or the full message with its position, so accepted and
// refused inputs share one table.
std::string fault(std::string_view text) {
  auto v = parse_value(text);
  return v ? std::string("ok") : v.error().text();
}

// A column is the number of bytes read on the current line, the offending one included: in `[1 2]`
// the `2` is the fourth byte, so column 4. At the end of input it is the count read so far, 0 for
// empty text. A newline starts the count again.
TEST(TextReader, SyntaxFaultsCarryTheirPosition) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Some faults are reported after their cause. A high surrogate without its partner is reported
  // at the closing quote, column 8, where the second escape had to begin. Bad UTF-8 is also
  // reported at the closing quote, column 3, though the bad byte is in column 2. `1e400` is out of
  // range, but `1e-400` is accepted.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"[\n1,\n x]", "expected value at line 3 column 2"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3\xa9\"", "ok"},
      {"[1e-400, -0, 18446744073709551616]", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.message) << c.text;
}

// The UTF-8 rule: where the first sequence that is not well formed starts.
TEST(Utf8, FirstSequenceNotWellFormed) {
  constexpr auto npos = std::string_view::npos;
  // The offset is that of the sequence's first byte, not of the byte that breaks it: in
  // `\xe2\x82\x41` byte 2 is wrong, yet the answer is 0.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", npos},
      {"plain", npos},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82\xf4\x8f\xbf\xbf", npos},
      {"ab\xff", 2},
      {"a\x80", 1},                     // a continuation byte alone
      {"\xc0\x80", 0},                  // overlong
      {"\xc1\xbf", 0},                  // overlong
      {"x\xe0\x9f\xbf", 1},             // overlong
      {"\xf0\x8f\xbf\xbf", 0},          // overlong
      {"\xed\x9f\xbf\xed\xa0\x80", 3},  // the last before the surrogates, then a surrogate
      {"\xf4\x90\x80\x80", 0},          // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xc3\xa9\xe2\x82", 2},  // cut off
      {"\xe2\x82\x41", 0},      // a continuation missing
  };
  for (const auto& [text, at] : cases) EXPECT_EQ(invalid_utf8_at(text), at) << ::testing::PrintToString(text);
}

TEST(TextReader, NestingStopsAtTheLimit) {
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_TRUE(parse_value(ok).has_value());
  std::string deep(128, '[');
  deep += std::string(128, ']');
  auto v = parse_value(deep);
  ASSERT_FALSE(v);
  // Column 128 is the last opening bracket, so the refusal comes on entering that level, before a
  // closing bracket is read.
  EXPECT_EQ(v.error().text(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(v.error().category, ReadError::Category::Syntax);
  // A deep text does not overflow the stack: it is refused at the limit.
  std::string huge(1'000'000, '[');
  EXPECT_FALSE(parse_value(huge).has_value());
}

// Spelling and range decide the class. An integer one step past 2^64-1 or below -2^63 becomes a
// float, not a fault. An exponent gives a float even for a whole value such as `1e3`, and so does
// `-0`, whose sign no integer can hold.
TEST(TextReader, NumbersKeepTheirClass) {
  auto v =
      parse_value("[5, -5, 18446744073709551615, 18446744073709551616, -9223372036854775809, 1.5, 1e3, -0]");
  ASSERT_TRUE(v);
  const auto& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::int64_t>(), -5);
  EXPECT_EQ(a[2].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(a[7].is_number_float());
}

TEST(TextReader, LastDuplicateWinsAndKeysSort) {
  // The second `b` overwrites the first without a fault, while record reading refuses a repeated
  // field.
  auto v = parse_value(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_text(*v), R"({"a":2,"b":3})");
}

TEST(TextReader, EscapesDecode) {
  // The surrogate pair joins into one code point, 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which
  // takes four bytes in UTF-8.
  auto v = parse_value(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get<std::string>(), "a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace kiv::json
