// Errors, SHA-256 and the environment readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kiv-core/env.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/sha256.hpp"
#include "reason.hpp"

namespace kiv::core {
namespace {

// The prefix is not always the enumerator's own words: Storage and Internal read "storage error"
// and "internal error".
TEST(ErrorKindTest, DisplayUsesEachKindsTemplate) {
  const std::pair<Kind, const char*> cases[] = {
      {Kind::InvalidInput, "invalid input: m"}, {Kind::NotFound, "not found: m"},
      {Kind::Unauthorized, "unauthorized: m"},  {Kind::Forbidden, "forbidden: m"},
      {Kind::Conflict, "conflict: m"},          {Kind::PayloadTooLarge, "payload too large: m"},
      {Kind::RateLimited, "rate limited: m"},   {Kind::Unavailable, "unavailable: m"},
      {Kind::Storage, "storage error: m"},      {Kind::Internal, "internal error: m"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ((ErrorKind{kind, "m"}).display(), text);
  EXPECT_EQ(ErrorKind::invalid_input("unknown role: User").display(), "invalid input: unknown role: User");
}

TEST(DebugQuotedTest, QuotesAndEscapes) {
  EXPECT_EQ(debug_quoted("x"), "\"x\"");
  EXPECT_EQ(debug_quoted(""), "\"\"");
  using namespace std::string_literals;
  // The `s` suffix keeps the NUL inside the text; as a plain character pointer it would end there
  // and the escapes behind it would go untested. The single quote, the slash and the é come
  // through unescaped.
  EXPECT_EQ(debug_quoted("a\"b\\c\n\r\t\0\x1b\x7f'/é"s), R"("a\"b\\c\n\r\t\0\u{1b}\u{7f}'/é")");
  // The bytes C2 85 are one character, U+0085, so they give one escape and not two.
  EXPECT_EQ(debug_quoted("\x01\xc2\x85"), R"("\u{1}\u{85}")");
}

TEST(ErrorTest, FromKindKeepsTheKindAndItsDisplay) {
  Error e = ErrorKind::conflict("taken");
  ASSERT_TRUE(e.kind().has_value());
  EXPECT_EQ(e.kind()->kind, Kind::Conflict);
  // On an lvalue, context() changes `e` itself and returns a reference to it. The new message goes
  // in front, so the kind's display text stays last as the root cause.
  EXPECT_EQ(e.context("saving").chain(), (std::vector<std::string>{"saving", "conflict: taken"}));
  EXPECT_FALSE(Error("plain").kind().has_value());
}

TEST(ErrorTest, ReportAndJoinedForms) {
  EXPECT_EQ(Error("only").report(), "Error: only");
  EXPECT_EQ(Error("only").joined(), "only");

  // On a temporary, context() returns an rvalue reference; `auto` moves it into an object of its
  // own, where a reference would dangle after this statement.
  auto two = Error("inner").context("outer");
  EXPECT_EQ(two.report(), "Error: outer\n\nCaused by:\n    inner");
  EXPECT_EQ(two.joined(), "outer: inner");

  auto three = Error("root").context("middle").context("top");
  // Numbers appear only from two causes on, counted from 0 at the outermost cause; the top message
  // has none.
  EXPECT_EQ(three.report(), "Error: top\n\nCaused by:\n    0: middle\n    1: root");
  EXPECT_EQ(three.joined(), "top: middle: root");

  // Later lines of a cause stay under its first line.
  EXPECT_EQ(Error("a\nb").context("top").report(), "Error: top\n\nCaused by:\n    a\n    b");
  // Under a numbered cause the later lines move in by seven columns: four for the indent and three
  // for "0: ".
  EXPECT_EQ(Error("r").context("a\nb").context("top").report(),
            "Error: top\n\nCaused by:\n    0: a\n       b\n    1: r");
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The raw digest starts with the byte that the hex form shows as its first two digits.
  EXPECT_EQ(sha256("abc")[0], 0xba);
}

// Any split into pieces, empty ones and a block boundary inside a piece included, gives the digest of
// the whole.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  std::string whole;
  // The cast keeps the low byte. As 7 and 256 share no factor, the first 256 bytes are all
  // different and include NUL and values above 0x7F.
  for (int i = 0; i < 1000; ++i) whole.push_back(static_cast<char>(i * 7));
  // SHA-256 works on blocks of 64 bytes, so the steps lie just below, at and just above that size.
  // With 65 the first piece fills a block and leaves one byte over; with 63 the second piece
  // crosses the boundary.
  for (std::size_t step : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    Sha256Stream stream;
    stream.update("");
    for (std::size_t at = 0; at < whole.size(); at += step)
      stream.update(std::string_view(whole).substr(at, step));
    EXPECT_EQ(stream.finish_hex(), sha256_hex(whole)) << step;
  }
  // A stream that never got a piece can still be finished and gives the digest of the empty text.
  EXPECT_EQ(Sha256Stream().finish_hex(), sha256_hex(""));
}

TEST(ParseIntegerTest, FollowsTheIntegerGrammar) {
  constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
  const char* empty = "cannot parse integer from empty string";
  const char* digit = "invalid digit found in string";
  const char* large = "number too large to fit in target type";
  const char* small = "number too small to fit in target type";

  EXPECT_EQ(parse_u64_text("+25", kU64Max), 25u);
  EXPECT_EQ(parse_u64_text("18446744073709551615", kU64Max), kU64Max);
  EXPECT_EQ(parse_u64_text("4294967295", 4294967295), 4294967295u);
  // The limit is the one passed to the call below, not that of the type: 4294967296 fits 64 bits
  // but is one above the limit. A minus sign counts as an invalid digit here, even when it stands
  // alone.
  const std::pair<const char*, const char*> unsigned_faults[] = {
      {"", empty},   {"+", digit},   {"-", digit},   {"-1", digit},
      {" 1", digit}, {"1.5", digit}, {"++1", digit}, {"4294967296", large},
  };
  for (const auto& [text, reason] : unsigned_faults) {
    EXPECT_EQ(reason_of(parse_u64_text(text, 4294967295)), reason) << text;
  }
  EXPECT_EQ(reason_of(parse_u64_text("18446744073709551616", kU64Max)), large);
  // Overflow is found before a later bad character.
  EXPECT_EQ(reason_of(parse_u64_text("99999999999x", 4294967295)), large);

  // The magnitude of the smallest value does not fit a positive int64_t, so it cannot be read as a
  // positive number first and negated afterwards.
  EXPECT_EQ(parse_i64_text("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64_text("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_i64_text("-0"), 0);
  const std::pair<const char*, const char*> signed_faults[] = {
      {"", empty},
      {"-", digit},
      {"+", digit},
      {"--1", digit},
      {"1-", digit},
      {"9223372036854775808", large},
      {"-9223372036854775809", small},
  };
  for (const auto& [text, reason] : signed_faults) EXPECT_EQ(reason_of(parse_i64_text(text)), reason) << text;
}

// Environment variables belong to the whole process, so the tests share one name and TearDown
// removes it, after a failed test too. Otherwise a value would leak into the next test.
class EnvTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "KIV_CORE_TEST_VALUE";
  void TearDown() override { unsetenv(kName); }
  // A failed ASSERT_EQ returns from set() alone, and the calling test goes on. The last argument
  // makes setenv replace an earlier value.
  void set(const char* value) { ASSERT_EQ(setenv(kName, value, 1), 0); }
};

TEST_F(EnvTest, EnvStringTrimsAndDropsBlankOrBadValues) {
  // The process may have been started with this variable set, so the unset case clears it first.
  unsetenv(kName);
  EXPECT_EQ(env_string(kName), std::nullopt);
  set(" \t ");
  EXPECT_EQ(env_string(kName), std::nullopt);
  set("\xff\xfe");
  // The bytes FF and FE never occur in UTF-8, so the value counts as absent instead of being
  // repaired.
  EXPECT_EQ(env_string(kName), std::nullopt);
  set("\u3000 a b\u00a0\n");
  // U+3000 and U+00A0 are trimmed as Unicode white space, while the blank between the letters
  // stays.
  EXPECT_EQ(env_string(kName), "a b");
}

TEST_F(EnvTest, PositiveU32ReadsDecimalOrGivesTheDefault) {
  unsetenv(kName);
  EXPECT_EQ(env_positive_u32(kName, 16000), 16000u);
  // The blank value gets 20 as the default of the call below, whereas " 20 " reaches the same
  // number by being trimmed and parsed.
  const std::pair<const char*, std::uint32_t> good[] = {
      {"  ", 20}, {" 20 ", 20}, {"+7", 7}, {"0", 0}, {"4294967295", 4294967295}};
  for (const auto& [value, expected] : good) {
    set(value);
    EXPECT_EQ(env_positive_u32(kName, 20), expected) << value;
  }
}

TEST_F(EnvTest, PositiveU32FailureNamesTheVariable) {
  const std::pair<const char*, const char*> bad[] = {
      {"20ms", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"4294967296", "number too large to fit in target type"},
  };
  for (const auto& [value, reason] : bad) {
    set(value);
    auto result = env_positive_u32(kName, 20);
    // Ends the test before error() is called, which is undefined on a result that holds a value.
    ASSERT_FALSE(result) << value;
    // The message naming the variable is the outer one, and the integer reader's reason stays
    // below it as the root cause.
    EXPECT_EQ(result.error().chain(),
              (std::vector<std::string>{"KIV_CORE_TEST_VALUE must be a positive integer", reason}));
  }
}

}  // namespace
}  // namespace kiv::core
