/*
 * Encodes and decodes standard base64 through libsodium, padded and unpadded. Decoding accepts a
 * text only if the library consumed all of it; otherwise fault_of walks the text again, just to
 * word the error. decode_base64 is the lenient entry: it trims white space and tries the padded
 * form, then the unpadded one.
 */
#include "kiv-core/base64.hpp"

#include <sodium.h>

#include <algorithm>

#include "invariant/assert.hpp"
#include "kiv-core/text.hpp"

namespace kiv::core {

namespace {

constexpr char kPad = '=';

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string encode(const unsigned char* data, std::size_t size, int variant) {
  // The length macro includes the terminating NUL: one byte needs 5 here and leaves 4 characters
  // after the resize.
  std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

// Why `text` is no canonical base64, padded or not; checked in the order a decoder meets the faults.
std::string fault_of(std::string_view text, bool padded) {
  const std::size_t rem = text.size() % 4;
  // A lone character after the last full quad is looked at first. For "QUJD" plus a newline the
  // answer is symbol 10 at offset 4, not a wrong length.
  if (rem == 1) {
    auto last = static_cast<unsigned char>(text.back());
    if (last != kPad && symbol_value(last) < 0) return invalid_symbol(text.size() - 1, last);
  }
  // Every complete quad but the last holds symbols only.
  std::size_t tail = text.size() - rem;
  // A text of full quads may carry its padding in the last one, so that quad is left to the loop
  // below.
  if (rem == 0 && tail >= 4) tail -= 4;
  for (std::size_t i = 0; i < tail; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (symbol_value(c) < 0) return invalid_symbol(i, c);
  }

  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  int values[4] = {};
  for (std::size_t i = tail; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == kPad) {
      // A pad can stand only third or fourth in a quad, because a single byte already takes two
      // symbols.
      if (i - tail < 2) return invalid_symbol(i, c);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    // A symbol after a pad: the pad is the misplaced one, so its offset is reported.
    if (pads > 0) return invalid_symbol(first_pad, kPad);
    int v = symbol_value(c);
    if (v < 0) return invalid_symbol(i, c);
    values[symbols++] = v;
    last_symbol = c;
  }
  if (!text.empty() && symbols < 2) return fmt::format("Invalid input length: {}", text.size());
  // The padded form must fill its last quad, so "QQ" fails there; the unpadded form may hold no
  // pad at all.
  if (padded ? (pads + symbols) % 4 != 0 : pads > 0) return "Invalid padding";

  // Packs the symbols from the top bit down, six bits each; missing ones count as zero.
  const std::uint32_t bits =
      static_cast<std::uint32_t>(values[0]) << 26 | static_cast<std::uint32_t>(values[1]) << 20 |
      static_cast<std::uint32_t>(values[2]) << 14 | static_cast<std::uint32_t>(values[3]) << 8;
  const std::size_t whole_bytes = symbols * 6 / 8;
  // The bits beyond the last whole byte must be zero. For "QR" the values 16 and 17 give
  // 0x41100000; one byte is whole, and the 0x100000 left below it is refused as symbol 82, offset
  // 1.
  if ((bits & (~std::uint32_t{0} >> (whole_bytes * 8))) != 0) {
    return fmt::format("Invalid last symbol {}, offset {}.", last_symbol, tail + symbols - 1);
  }
  KIV_ASSERT(!"a text the decoder refused has one of the faults above");
  return "Invalid padding";
}

std::expected<Bytes, std::string> decode(std::string_view text, bool padded) {
  // Three bytes per full quad plus three spare, enough for a tail of two or three symbols.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  const int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // The decoder stops quietly at the first character it does not take: the whole text must be used.
  // It also takes every byte from 0x80 up as "/" (libsodium 1.0.18), so those are refused first.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) ||
      sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, variant) !=
          0 ||
      end != text.data() + text.size()) {
    return std::unexpected(fault_of(text, padded));
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                sodium_base64_VARIANT_ORIGINAL);
}

std::string encode_base64(const Bytes& bytes) {
  return encode(bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
}

std::string encode_base64_unpadded(const Bytes& bytes) {
  return encode(bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

std::expected<Bytes, std::string> decode_base64_strict(std::string_view text) {
  return decode(text, true);
}

std::expected<Bytes, std::string> decode_base64_unpadded(std::string_view text) {
  return decode(text, false);
}

Result<Bytes> decode_base64(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (auto padded = decode_base64_strict(trimmed)) return std::move(*padded);
  auto unpadded = decode_base64_unpadded(trimmed);
  if (unpadded) return std::move(*unpadded);
  // The message comes from the unpadded attempt, and its offsets count from the start of the
  // trimmed text.
  return fail(Error(ErrorKind::invalid_input("invalid base64: " + unpadded.error())));
}

}  // namespace kiv::core
