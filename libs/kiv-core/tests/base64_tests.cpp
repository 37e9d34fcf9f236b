/*
 * Pins down the base64 functions: known encodings, round trips, the exact failure texts of the
 * strict decoders and the fallback of the lenient one. Callers may see these texts, so the tests
 * compare them whole, offsets included.
 */
#include <gtest/gtest.h>

#include "kiv-core/base64.hpp"
#include "reason.hpp"

namespace kiv::core {
namespace {

std::string as_text(const Bytes& b) {
  return {b.begin(), b.end()};
}

TEST(Base64Test, EncodesPaddedAndUnpadded) {
  EXPECT_EQ(encode_base64(std::string_view("")), "");
  EXPECT_EQ(encode_base64(std::string_view("f")), "Zg==");
  EXPECT_EQ(encode_base64(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(encode_base64(std::string_view("foo")), "Zm9v");
  // The bits 111110 111111 111100 are symbols 62, 63 and 60, which covers both "+" and "/".
  EXPECT_EQ(encode_base64(Bytes{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(encode_base64_unpadded(Bytes{'f'}), "Zg");
}

TEST(Base64Test, RoundTripsEveryLength) {
  Bytes data;
  // At step n the data holds n bytes, so lengths 0 to 39 meet all three remainders modulo 3. The
  // cast wraps the fill values: 200, 237, then 274 becomes 18.
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(decode_base64_strict(encode_base64(data)), data) << n;
    EXPECT_EQ(decode_base64_unpadded(encode_base64_unpadded(data)), data) << n;
    data.push_back(static_cast<std::uint8_t>(n * 37 + 200));
  }
}

TEST(Base64Test, StrictFaults) {
  // Symbols are reported by byte value, so 61 is "=" and 104 is "h". In "Zh==" the "h" stands for
  // 33, binary 100001, whose low four bits belong to no byte and must be zero; "g", 100000,
  // passes.
  const std::pair<const char*, const char*> padded[] = {
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9", "Invalid padding"},
      {"Zm9vZ", "Invalid input length: 5"},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm!v", "Invalid symbol 33, offset 2."},
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& [text, reason] : padded) {
    EXPECT_EQ(reason_of(decode_base64_strict(text)), reason) << text;
  }
  EXPECT_EQ(reason_of(decode_base64_unpadded("Zg==")), "Invalid padding");
  EXPECT_EQ(reason_of(decode_base64_unpadded("Zh")), "Invalid last symbol 104, offset 1.");
  EXPECT_EQ(reason_of(decode_base64_unpadded("Z")), "Invalid input length: 1");
}

TEST(Base64Test, LenientDecodingTrimsAndTakesEitherForm) {
  EXPECT_EQ(as_text(*decode_base64("  Zm9v\n")), "foo");
  EXPECT_EQ(as_text(*decode_base64("Zm8=")), "fo");
  // Without padding the strict attempt fails, so this passes only through the unpadded one.
  EXPECT_EQ(as_text(*decode_base64("\tZm8 ")), "fo");
  EXPECT_EQ(decode_base64("")->size(), 0u);

  auto bad = decode_base64("Zg=");
  // Stops the test here on an unexpected success, since error() may only be read from a failed
  // result.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid input: invalid base64: Invalid padding");
  EXPECT_EQ(decode_base64("Zm!v").error().message(),
            "invalid input: invalid base64: Invalid symbol 33, offset 2.");
}

}  // namespace
}  // namespace kiv::core
