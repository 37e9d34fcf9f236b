// Compact rewriting of JSON texts without a value: the writer's bytes, or a refusal that leaves the
// text to the reader. KIV_TEST_SEED repeats the random part.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "json/api.hpp"
#include "json/compact.hpp"

namespace kiv::json {
namespace {

// The writer's form of what the reader makes of `text`.
std::string the_long_way(std::string_view text) {
  auto v = parse_value(text);
  return v ? to_text(*v) : "<refused: " + v.error().text() + ">";
}

TEST(Compact, RewritesPlainTextsAndRefusesTheRest) {
  const std::string_view plain[] = {
      R"({"role": "user", "content": "hi", "conversation_id": "x"})",
      R"({"b": {"dd": [1, -2, {"z": null, "a": true}], "c": false}, "a": []})",
      R"( [ 1 , "two" , { } , [ ] ] )",
      R"({"text": "q \" b \\ s / t \t n \n c \u0001 \u001f é 🙂"})",
      R"({"é": 1, "e": 2, "": 3})",
      R"({"n": [0, -1, 123456789012345678, -123456789012345678]})",
      R"(null)",
      R"("just text")",
  };
  for (auto text : plain) {
    std::string out = "kept:";
    EXPECT_TRUE(append_compact(out, text)) << text;
    EXPECT_EQ(out, "kept:" + the_long_way(text)) << text;
  }
  // Texts whose compact form needs the reader: numbers it may change, escapes it writes otherwise,
  // keys it compares decoded, repeated keys, broken texts.
  const std::string_view refused[] = {
      R"({"f": 1.0})",
      R"({"f": 1e3})",
      R"({"n": 1234567890123456789})",
      R"({"n": -0})",
      R"({"n": 01})",
      R"({"s": "\/"})",
      R"({"s": "\u00e9"})",
      R"({"s": "\u0041"})",
      R"({"s": "\u000a"})",
      R"({"s": "\u001F"})",
      R"({"a\"b": 1})",
      R"({"a": 1, "a": 2})",
      R"({"a": 1,})",
      R"({"a" 1})",
      R"({"a": 1} x)",
      "{\"s\": \"\x01\"}",
      "{\"s\": \"\xc3\"}",
      "{\"s\": \"\xed\xa0\x80\"}",
      "",
  };
  for (auto text : refused) {
    std::string out = "kept";
    EXPECT_FALSE(append_compact(out, text)) << text;
    EXPECT_EQ(out, "kept");
  }
}

// Random objects written with members in any order and blanks anywhere rewrite as the writer writes them.
TEST(Compact, RandomTextsMatchTheWriter) {
  const std::uint64_t seed = [] {
    if (const char* text = std::getenv("KIV_TEST_SEED"); text && *text)
      return std::uint64_t{std::strtoull(text, nullptr, 10)};
    return std::uint64_t{std::random_device{}()};
  }();
  std::cout << "compact seed " << seed << " (repeat with KIV_TEST_SEED=" << seed << ")" << std::endl;
  std::mt19937_64 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> pieces = {"a",   "Z",       "key", "\\\"", "\\\\", "\\n",
                                           "\\t", "\\u0001", "é",   "🙂",   " ",    "_"};
  auto text = [&] {
    std::string out = "\"";
    for (std::size_t n = pick(5); n > 0; --n) out += pieces[pick(pieces.size())];
    return out + "\"";
  };
  auto blank = [&] { return std::string(pick(3), " \n\t"[pick(3)]); };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    switch (pick(depth > 3 ? 4 : 6)) {
      case 0:
        return pick(2) ? "true" : "null";
      case 1:
        return std::to_string(static_cast<std::int64_t>(rng() % 2'000'000'000'000'000'000ull) -
                              1'000'000'000'000'000'000ll);
      case 2:
        return text();
      case 3:
        return "false";
      case 4: {
        std::string a = "[";
        for (std::size_t n = pick(4), i = 0; i < n; ++i)
          a += (i ? "," : "") + blank() + value(depth + 1) + blank();
        return a + "]";
      }
      default: {
        std::vector<std::string> keys;
        for (std::size_t n = pick(6); n > 0; --n) {
          auto k = "\"k" + std::to_string(pick(1000)) + pieces[pick(2)] + "\"";
          if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
        }
        std::string o = "{";
        for (std::size_t i = 0; i < keys.size(); ++i)
          o += (i ? "," : "") + blank() + keys[i] + blank() + ":" + blank() + value(depth + 1);
        return o + blank() + "}";
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    auto t = blank() + value(0) + blank();
    std::string out;
    ASSERT_TRUE(append_compact(out, t)) << t;
    ASSERT_EQ(out, the_long_way(t)) << t;
  }
}

}  // namespace
}  // namespace kiv::json
