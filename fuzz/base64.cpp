// The base64 decoders against the canonical rule written out plainly: strict (padded), unpadded and
// lenient. What decodes encodes back to exactly the text it came from.

#include "kiv-core/base64.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/check.hpp"
#include "kiv-core/text.hpp"

namespace {

using namespace kiv;

// Gives the six-bit value, for example 'b' gives 27, or -1 for a byte outside the alphabet. '=' is
// such a byte, so padding that was not stripped beforehand refuses the text.
int symbol(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical base64 of the standard alphabet; `padded` asks for "=" up to a multiple of four, else none
// at all. Unused low bits of the last symbol must be zero.
std::optional<core::Bytes> reference_decode(std::string_view text, bool padded) {
  std::size_t pads = 0;
  if (padded) {
    // Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    // At most two pads go: "A===" becomes "A=", and the '=' left over fails in symbol().
    text.remove_suffix(pads);
  }
  // One symbol left over carries six bits, too few for a byte. Padded text cannot get here with
  // that remainder, as a multiple of four less at most two pads leaves 0, 2 or 3.
  if (text.size() % 4 == 1) return std::nullopt;
  core::Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    const int v = symbol(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // "TQ" is 19 and 16: acc becomes 1232 with 12 bits, 1232 >> 4 gives 77 ('M'), and the four
    // bits kept are zero.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // "TR" leaves 1 in those four bits and is refused, otherwise it would be a second spelling of
  // 'M'.
  if (acc != 0) return std::nullopt;
  return out;
}

bool known_reason(std::string_view reason) {
  return reason.starts_with("Invalid symbol ") || reason.starts_with("Invalid input length: ") ||
         reason.starts_with("Invalid last symbol ") || reason == "Invalid padding";
}

void check_decoder(std::string_view text, const std::expected<core::Bytes, std::string>& got, bool padded,
                   std::string_view name) {
  const auto expected = reference_decode(text, padded);
  // This must come first: once both sides agree, a value in `got` means `expected` can be
  // dereferenced below.
  fuzz::check(got.has_value() == expected.has_value(),
              std::string(name) + " took or refused against the rule", text,
              got ? std::string_view("taken") : std::string_view(got.error()));
  if (!got) {
    fuzz::check(known_reason(got.error()), std::string(name) + ": a refusal with an unknown reason", text,
                got.error());
    return;
  }
  fuzz::check(*got == *expected, std::string(name) + " decoded other bytes", text);
  const std::string again = padded ? core::encode_base64(*got) : core::encode_base64_unpadded(*got);
  // Catches a decoder that accepts two texts for the same bytes.
  fuzz::check(again == text, std::string(name) + ": the bytes encode to another text", text, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto strict = core::decode_base64_strict(text);
  const auto unpadded = core::decode_base64_unpadded(text);
  check_decoder(text, strict, true, "decode_base64_strict");
  check_decoder(text, unpadded, false, "decode_base64_unpadded");

  const auto lenient = core::decode_base64(text);
  const std::string_view trimmed = core::trim_white_space(text);
  auto expected = reference_decode(trimmed, true);
  // Padded is tried first, then unpadded: "TQ" fails the first for its length and reads as 'M' in
  // the second. No encoding back follows, since trimmed space and missing pads cannot be recovered
  // from the bytes.
  if (!expected) expected = reference_decode(trimmed, false);
  fuzz::check(lenient.has_value() == expected.has_value(), "decode_base64 took or refused against the rule",
              text);
  if (lenient) {
    fuzz::check(*lenient == *expected, "decode_base64 decoded other bytes", text);
  } else {
    fuzz::check(lenient.error().message().starts_with("invalid input: invalid base64: "),
                "decode_base64 refused with another message", text, lenient.error().message());
  }
  return 0;
}
