// Compact rewriting of JSON texts without a value: the writer's bytes, or a refusal that leaves the
// text to the reader. KIV_TEST_SEED repeats the random parts.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>

#include "json/api.hpp"
#include "json/compact.hpp"

namespace kiv::json {
namespace {

// The writer's form of what the reader makes of `text`.
std::string the_long_way(std::string_view text) {
  // A refusal is turned into words that are no JSON text, so a comparison with a rewrite fails and
  // shows the reason.
  auto v = parse_value(text);
  return v ? to_text(*v) : "<refused: " + v.error().text() + ">";
}

// Draws a new seed for each call and prints it, so a failing run can be repeated. An unset or
// empty KIV_TEST_SEED keeps the drawn one; text that is no number gives 0, as strtoull does.
std::uint64_t test_seed(std::string_view what) {
  std::uint64_t seed = std::random_device{}();
  if (const char* text = std::getenv("KIV_TEST_SEED"); text && *text) seed = std::strtoull(text, nullptr, 10);
  std::cout << what << " seed " << seed << " (repeat with KIV_TEST_SEED=" << seed << ")" << std::endl;
  return seed;
}

// What append_compact must give, told plainly: the compact text, or nothing where it refuses.
class Plain {
 public:
  // value stops behind what it read, so the blanks after it are skipped and anything then left
  // refuses: 1 x gives nothing.
  static std::optional<std::string> rewrite(std::string_view text) {
    Plain p{text};
    auto v = p.value(0);
    p.blanks();
    if (!v || p.i_ != text.size()) return std::nullopt;
    return v;
  }

 private:
  explicit Plain(std::string_view text) : s_(text) {}

  // substr throws when i_ lies past the end, so each step that moves i_ must stay within the text;
  // at the end itself the rest is empty and no word matches.
  bool at(std::string_view what) const { return s_.substr(i_).starts_with(what); }
  void blanks() {
    while (i_ < s_.size() && std::string_view(" \n\t\r").find(s_[i_]) != std::string_view::npos) ++i_;
  }

  std::optional<std::string> value(int depth) {
    blanks();
    for (std::string_view word : {"true", "false", "null"}) {
      // Compares just the start: nulll reads as null and leaves an l, which the caller then
      // refuses.
      if (at(word)) {
        i_ += word.size();
        return std::string(word);
      }
    }
    // depth counts the containers already open, so 63 nested ones pass and the 64th refuses.
    if (at("{") || at("["))
      return depth + 1 < 64 ? (at("{") ? object(depth + 1) : array(depth + 1)) : std::nullopt;
    if (at("\"")) return string(false);
    // Whatever is left must be a number; a stray character or the end of the text gives no digits
    // and refuses there.
    return number();
  }

  std::optional<std::string> number() {
    const std::size_t start = i_;
    if (at("-")) ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    const std::string_view n = s_.substr(start, i_ - start);
    const std::string_view d = s_.substr(digits, i_ - digits);
    // Digits are counted without the sign. Eighteen of them fit std::int64_t whatever they are,
    // while nineteen may not, so 1234567890123456789 refuses although it would fit. Comparing n,
    // which has the sign, against 0 lets 0 pass and refuses -0 along with 01. A dot or an exponent
    // behind the digits refuses too.
    if (d.empty() || d.size() > 18 || (d[0] == '0' && n != "0") || at(".") || at("e") || at("E"))
      return std::nullopt;
    return std::string(n);
  }

  // The escapes the writer makes: the short ones, and \u00xx (lower case) for the other controls.
  static bool writers_escape(std::string_view e) {
    for (std::string_view short_form : {"\\\"", "\\\\", "\\b", "\\f", "\\n", "\\r", "\\t"})
      if (e.starts_with(short_form)) return true;
    for (int c = 0; c < 0x20; ++c) {
      if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
      // Six characters and the closing null.
      char u[7];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      if (e.starts_with(u)) return true;
    }
    return false;
  }

  // Bytes of the well-formed UTF-8 sequence that starts `t`, or 0: each byte's range by the first.
  static std::size_t utf8(std::string_view t) {
    // The second byte's range depends on the first, which shuts out overlong forms such as E0 80
    // 80, surrogates such as ED A0 80 and code points above U+10FFFF such as F4 90 80 80.
    struct Form {
      unsigned char first_lo, first_hi, second_lo, second_hi;
      std::size_t size;
    };
    static constexpr Form forms[] = {{0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
                                     {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3},
                                     {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
                                     {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    for (const auto& f : forms) {
      if (byte(0) < f.first_lo || byte(0) > f.first_hi) continue;
      // The size is tested before the second byte is looked at, so a sequence cut off by the end
      // of the text is not read past it.
      if (t.size() < f.size || byte(1) < f.second_lo || byte(1) > f.second_hi) return 0;
      for (std::size_t k = 2; k < f.size; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
      return f.size;
    }
    return 0;
  }

  // Starts at the opening quote and returns the text unchanged with both quotes. A key refuses at
  // a backslash, even for an escape the writer makes, which lets object compare and sort keys by
  // their raw bytes.
  std::optional<std::string> string(bool key) {
    const std::size_t start = i_++;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        if (key || !writers_escape(s_.substr(i_))) return std::nullopt;
        // writers_escape matched a whole form, so the byte at i_ + 1 and the bytes skipped lie
        // inside the text.
        i_ += s_[i_ + 1] == 'u' ? 6 : 2;
      } else if (c >= 0x80) {
        const std::size_t n = utf8(s_.substr(i_));
        if (n == 0) return std::nullopt;
        i_ += n;
      } else {
        ++i_;
      }
    }
    // Reaching the end here means that the closing quote is missing.
    if (i_ >= s_.size()) return std::nullopt;
    ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  std::optional<std::string> array(int depth) {
    ++i_;
    blanks();
    std::string out = "[";
    if (at("]")) {
      ++i_;
      return out + "]";
    }
    for (;;) {
      // After a comma a value must follow: [1,] asks for one at the bracket, finds no digits and
      // refuses.
      auto v = value(depth);
      if (!v) return std::nullopt;
      out += *v;
      blanks();
      if (at("]")) {
        ++i_;
        return out + "]";
      }
      if (!at(",")) return std::nullopt;
      ++i_;
      out += ",";
    }
  }

  std::optional<std::string> object(int depth) {
    ++i_;
    blanks();
    if (at("}")) {
      ++i_;
      return "{}";
    }
    // The map puts the members in byte order of their keys, so {"b": 1, "a": 2} gives
    // {"a":2,"b":1}.
    std::map<std::string, std::string> members;  // key without its quotes, value
    for (;;) {
      blanks();
      if (!at("\"")) return std::nullopt;
      auto key = string(true);
      blanks();
      if (!key || !at(":")) return std::nullopt;
      ++i_;
      auto v = value(depth);
      // emplace reports a key that is already there, so a repeated key refuses the whole text.
      if (!v || !members.emplace(key->substr(1, key->size() - 2), *v).second) return std::nullopt;
      blanks();
      if (at("}")) break;
      if (!at(",")) return std::nullopt;
      ++i_;
    }
    ++i_;
    std::string out = "{";
    // Once out is longer than its brace a member precedes, and a comma is due.
    for (const auto& [key, v] : members) out += (out.size() > 1 ? ",\"" : "\"") + key + "\":" + v;
    return out + "}";
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// append_compact against the plain account of it on `text`: the same answer, the same bytes after
// what `out` held, and the writer's form whenever it rewrites.
void expect_as_told(std::string_view text) {
  const auto expected = Plain::rewrite(text);
  // The prefix shows that appending leaves earlier content alone and that a refusal adds nothing,
  // since value_or then gives an empty string.
  std::string out = "kept:";
  const bool rewrote = append_compact(out, text);
  ASSERT_EQ(rewrote, expected.has_value()) << "text: " << text;
  ASSERT_EQ(out, "kept:" + expected.value_or("")) << "text: " << text;
  // Plain could share a mistake with append_compact; the reader and writer together give a second
  // opinion.
  if (rewrote) {
    ASSERT_EQ(out, "kept:" + the_long_way(text)) << "text: " << text;
  }
}

// The first list has to be rewritten to the bytes that reading and writing give; the second has to
// be refused with out untouched.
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

// A record member read as a CompactValue keeps the writer's text of what it read, so writing the record
// gives the bytes of one made from the value; a text the rewrite leaves to the reader keeps none.
struct Held {
  // The member under test; after, which follows it, shows that reading goes on at the right place
  // behind the payload.
  CompactValue payload;
  std::int64_t after = 0;
};
constexpr auto describe(tag<Held>) {
  return record<Held>("Held", required("payload", &Held::payload), required("after", &Held::after));
}

TEST(Compact, AValueReadInARecordKeepsTheWritersText) {
  struct Case {
    std::string_view payload;
    bool kept;
  };
  // The flag tells whether kept_text must hold the writer's text. The last two payloads are read
  // as well, but the rewrite refuses them, one for its nineteen digits and one for an escape the
  // writer does not make.
  const Case cases[] = {
      {R"({"role": "user", "content": "hi", "conversation_id": "x"})", true},
      {R"(  {"b" : [1, {"z": null, "a": true}], "a": {}}  )", true},
      {"null", true},
      {R"({"n": 1234567890123456789})", false},
      {R"({"s": "\u00e9"})", false},
  };
  for (const auto& c : cases) {
    // The payload stands inside a larger object, so its blanks and its end have to be found there
    // rather than at the end of the input.
    const std::string text = "{\"payload\":" + std::string(c.payload) + ",\"after\":7}";
    auto held = from_text<Held>(text);
    ASSERT_TRUE(held.has_value()) << text;
    auto value = parse_value(c.payload);
    ASSERT_TRUE(value.has_value()) << c.payload;
    EXPECT_EQ(held->payload.value(), *value) << c.payload;
    EXPECT_EQ(held->after, 7);
    // Where nothing is kept an empty string is expected, while text(scratch) below must give the
    // writer's form in both cases.
    EXPECT_EQ(held->payload.kept_text(), c.kept ? to_text(*value) : std::string()) << c.payload;
    std::string scratch;
    EXPECT_EQ(held->payload.text(scratch), to_text(*value)) << c.payload;
    // Built from the value alone; the record read from text must equal it and write the same
    // bytes, whether or not it kept a text.
    Held made{CompactValue(*value), 7};
    EXPECT_EQ(to_text(*held), to_text(made)) << c.payload;
    EXPECT_TRUE(held->payload == made.payload);
  }
  // Braces make what they make for a Value.
  CompactValue braced = {{"title", "full"}};
  // The single pair of strings has to become an object with the member title, not an array of two
  // strings.
  EXPECT_EQ(braced.value(), Value({{"title", "full"}}));
  EXPECT_TRUE(braced.value().is_object());
}

// Random objects written with members in any order and blanks anywhere rewrite as the writer writes them.
TEST(Compact, RandomTextsMatchTheWriter) {
  std::mt19937_64 rng(test_seed("compact"));
  // n must not be 0, since it is the divisor.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The escapes here are ones the writer makes, so a string value built from these pieces can be
  // rewritten. The first two are plain letters, and the keys below draw their ending from those
  // alone.
  const std::vector<std::string> pieces = {"a",   "Z",       "key", "\\\"", "\\\\", "\\n",
                                           "\\t", "\\u0001", "é",   "🙂",   " ",    "_"};
  auto text = [&] {
    std::string out = "\"";
    for (std::size_t n = pick(5); n > 0; --n) out += pieces[pick(pieces.size())];
    return out + "\"";
  };
  // Zero to two copies of one blank character.
  auto blank = [&] { return std::string(pick(3), " \n\t"[pick(3)]); };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // Past depth 3 the draw stops short of the array and object cases, which ends the recursion.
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
          // The ending is a or Z because a backslash in a key refuses. A repeated key would refuse
          // as well, so it is dropped below; this test expects each text to be rewritten.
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

// Each byte, escape and UTF-8 form at each place of an eight-byte word, in values and keys, closed
// and cut off: the place where a string's plain run ends is found exactly.
TEST(Compact, EveryByteAtEveryPlaceInAString) {
  std::vector<std::string> forms;
  // One-byte strings, the zero byte included; the bytes from 0x80 up are broken UTF-8 when they
  // stand alone.
  for (int b = 0; b < 256; ++b) forms.emplace_back(1, static_cast<char>(b));
  // Whole and broken sequences come first, then escapes the writer makes, escapes it does not
  // make, and escapes cut short. Which of them pass is left to Plain.
  for (std::string_view f : {"\xc3\xa9",
                             "\xe2\x82\xac",
                             "\xf0\x9f\x99\x82",
                             "\xc0\x80",
                             "\xc3",
                             "\xe0\x80\x80",
                             "\xed\xa0\x80",
                             "\xf4\x90\x80\x80",
                             "\xf5\x80\x80\x80",
                             "\xe2\x82",
                             "\\n",
                             "\\\"",
                             "\\\\",
                             "\\u0001",
                             "\\u001f",
                             "\\u001F",
                             "\\u000a",
                             "\\u00e9",
                             "\\/",
                             "\\u00",
                             "\\"})
    forms.emplace_back(f);
  const std::string plain = "The quick brown fox jumps";
  for (const auto& f : forms) {
    // Eighteen places cover the eight positions in a word more than twice; place 17 and the seven
    // bytes behind it stay inside the 25 of plain.
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string body = plain.substr(0, at) + f + plain.substr(at, 7);
      // The form stands in a value, then in a key, then in a string without its closing quote,
      // first with bytes behind the form and then with the form as the very last thing.
      expect_as_told("{\"k\": \"" + body + "\"}");
      expect_as_told("{\"" + body + "\": 1, \"a\": 2}");
      expect_as_told("\"" + body);
      expect_as_told("\"" + plain.substr(0, at) + f);
    }
  }
}

// Random texts, in PostgreSQL's jsonb spacing and others, now and then broken: append_compact agrees
// with the plain account of it, on the answer and on every byte.
TEST(Compact, RandomTextsAgreeWithThePlainAccount) {
  std::mt19937_64 rng(test_seed("compact plain"));
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // True once in n draws on average.
  auto one_in = [&](std::size_t n) { return pick(n) == 0; };
  auto from = [&](std::initializer_list<std::string_view> list) {
    return std::string(list.begin()[pick(list.size())]);
  };
  auto blank = [&] {
    // None of these is a JSON blank, and blank() is used outside strings, so the text around it
    // must be refused.
    if (one_in(200)) return from({"\f", "\v", "\x01"});
    if (!one_in(8)) return std::string(pick(2), ' ');
    std::string b;
    for (std::size_t n = pick(4); n > 0; --n) b += " \n\t\r"[pick(4)];
    return b;
  };
  auto plain_run = [&] {
    std::string run;
    // About a quarter of the runs may reach 199 bytes, the rest at most 11.
    for (std::size_t n = one_in(4) ? pick(200) : pick(12); n > 0; --n) {
      char c = static_cast<char>(0x20 + pick(0x60));  // up to 0x7f
      // A quote would end the string and a backslash would start an escape, so q takes their
      // place.
      run += c == '"' || c == '\\' ? 'q' : c;
    }
    return run;
  };
  auto body = [&](bool key) {
    std::string b;
    for (std::size_t n = pick(6); n > 0; --n) {
      switch (pick(8)) {
        case 0:
          b += from({"\\n", "\\\"", "\\\\", "\\t", "\\b", "\\f", "\\r", "\\u0001", "\\u001f", "\\u007f"});
          // Kept rare, because a single one refuses the whole text and the test needs both answers
          // often.
          if (one_in(30)) b += from({"\\/", "\\u00e9", "\\u0041", "\\u000a", "\\u001F", "\\x", "\\u12"});
          break;
        case 1:
          b += from({"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x99\x82", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"});
          if (one_in(30))
            b += from({"\xc0\xaf", "\xe0\x9f\xbf", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\x80", "\xff"});
          break;
        case 2:
          if (one_in(30)) b += static_cast<char>(pick(0x20));
          break;
        default:
          b += plain_run();
      }
    }
    // About three keys in four come from this short list instead of the body just drawn. That
    // makes repeats frequent and brings in names that begin other names, such as a and ab or k1
    // and k10, where the sorting has to look at length.
    if (key && !one_in(4))
      return from({"", "a", "b", "ab", "a!", "a\x7f", "\xc3\xa9", "e", "k1", "k10", "k2", "role", "content",
                   "conversation_id"});
    return b;
  };
  auto number = [&]() -> std::string {
    // Each of these refuses: minus zero, leading zeros, a fraction, exponents, no digits at all,
    // or nineteen digits.
    if (one_in(30)) return from({"-0", "01", "-01", "1.5", "2e3", "7E1", "-", "1234567890123456789", "00"});
    std::string n = one_in(2) ? "-" : "";
    n += static_cast<char>('1' + pick(9));
    // At most 17 digits follow the first, which stays within the eighteen that are rewritten.
    for (std::size_t k = pick(18); k > 0; --k) n += static_cast<char>('0' + pick(10));
    return one_in(10) ? "0" : n;
  };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    if (depth == 0 && one_in(20)) {  // nesting around the limit
      // Gives 60 to 67 levels: up to 63 can be rewritten, and from 64 on the text is refused.
      const std::size_t levels = 60 + pick(8);
      std::string open, close;
      for (std::size_t k = 0; k < levels; ++k) {
        const bool object = one_in(2);
        open += object ? "{\"k\": " : "[";
        // Put in front of what is there, so the brackets close in the reverse order of their
        // opening.
        close = (object ? "}" : "]") + close;
      }
      return open + "1" + close;
    }
    // Past depth 4 the draw leaves literals, numbers and strings, so the recursion ends.
    switch (pick(depth > 4 ? 4 : 6)) {
      case 0:
        return one_in(40) ? from({"tru", "nul", "fals", "True", "nulll"}) : from({"true", "false", "null"});
      case 1:
        return number();
      case 2:
      case 3:
        return "\"" + body(false) + "\"";
      case 4: {
        std::string a = "[" + blank();
        for (std::size_t n = pick(5), k = 0; k < n; ++k)
          a += (k ? "," + blank() : "") + value(depth + 1) + blank();
        // Once in a hundred arrays a comma stands before the bracket and must refuse, in an empty
        // array too.
        return a + (one_in(100) ? "," : "") + "]";
      }
      default: {
        std::vector<std::string> keys;
        for (std::size_t n = one_in(10) ? pick(40) : pick(8); n > 0; --n) {
          auto k = body(true);
          // A repeated key is mostly dropped, but one draw in twenty may keep it, so that repeats
          // are also met inside larger objects.
          if (one_in(20) || std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
        }
        // About a third of the objects arrive already in byte order, so both sorted and unsorted
        // members are met.
        if (one_in(3)) std::sort(keys.begin(), keys.end());
        std::string o = "{" + blank();
        for (std::size_t k = 0; k < keys.size(); ++k)
          o += (k ? "," + blank() : "") + "\"" + keys[k] + "\"" + blank() + ":" + blank() + value(depth + 1) +
               blank();
        return o + "}";
      }
    }
  };
  std::size_t rewrote = 0;
  // Of these 4000, more than 800 and fewer than 3200 must be rewritten; outside that span one
  // answer would be drawn too seldom for the comparison to tell much.
  const std::size_t texts = 4000;
  for (std::size_t n = 0; n < texts; ++n) {
    std::string t = blank() + value(0) + blank();
    if (one_in(10)) {
      // The place may be the end itself: a cut then changes nothing, a replacement is skipped and
      // an insertion appends.
      const std::size_t at = pick(t.size() + 1);
      switch (pick(3)) {
        case 0:
          t.resize(at);
          break;
        case 1:
          if (at < t.size()) t[at] = static_cast<char>(pick(256));
          break;
        default:
          t.insert(at, 1, static_cast<char>(pick(256)));
      }
    }
    expect_as_told(t);
    // A failed ASSERT inside expect_as_told leaves just that function, so the loop has to be
    // stopped here.
    if (HasFatalFailure()) return;
    rewrote += Plain::rewrite(t).has_value();
  }
  // Both answers drawn often enough to tell.
  EXPECT_GT(rewrote, texts / 5);
  EXPECT_LT(rewrote, texts - texts / 5);
}

}  // namespace
}  // namespace kiv::json
