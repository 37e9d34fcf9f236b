// Escapes and number forms of the writer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/api.hpp"
#include "json/writer.hpp"

namespace kiv::json {
namespace {

TEST(Writer, EscapesOnlyWhatMustBe) {
  std::string out;
  write_string(out, "tab\tnl\n\x01\x1f quote\" back\\ slash/ del\x7f \xc3\xa9");
  EXPECT_EQ(out, "\"tab\\tnl\\n\\u0001\\u001f quote\\\" back\\\\ slash/ del\x7f \xc3\xa9\"");
  // The writer appends to the string, so the earlier text has to go first.
  out.clear();
  write_string(out, "\b\f\r");
  EXPECT_EQ(out, R"("\b\f\r")");
}

TEST(Writer, FloatsTakeTheShortestForm) {
  struct Case {
    double v;
    std::string_view text;
  };
  // Whole values keep `.0` so that they read back as floats. The exponent form starts between 1e15
  // and 1e16.
  const Case cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e100, "1e100"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {123.456, "123.456"},
      {1.2345678901234567e20, "1.2345678901234567e20"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f64(out, c.v);
    EXPECT_EQ(out, c.text);
    // Infinity is written as null, which would not read back as a number.
    if (std::isfinite(c.v)) {
      auto back = parse_value(out);
      ASSERT_TRUE(back);
      // Equality is exact, but it treats -0.0 and 0.0 as the same; only the text comparison sees
      // the sign.
      EXPECT_EQ(back->get<double>(), c.v);
    }
  }
}

TEST(Writer, IntegersStayIntegers) {
  // A double could not hold 2^64-1 exactly, so these digits survive only as integers.
  auto v = parse_value("[0,-1,18446744073709551615,-9223372036854775808]");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_text(*v), "[0,-1,18446744073709551615,-9223372036854775808]");
}

TEST(Writer, IndentedCompactTextKeepsMemberOrder) {
  // The string value holds a colon, a comma, braces and an escaped quote, which must not be taken
  // for structure. An empty object stays on one line.
  EXPECT_EQ(indent_compact_text(R"({"b":[1,{}],"a":"x:, {y}\\\"","c":null})"),
            "{\n  \"b\": [\n    1,\n    {}\n  ],\n  \"a\": \"x:, {y}\\\\\\\"\",\n  \"c\": null\n}");
  auto v = parse_value(R"({"b":[1,{}],"a":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(indent_compact_text(to_text(*v)), "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {}\n  ]\n}");
}

}  // namespace
}  // namespace kiv::json
