#include "kiv-core/uuid.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "kiv-core/text.hpp"

namespace kiv::core {

namespace {

constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_urn_prefix(std::string_view text) {
  return ascii_lower(text.substr(0, kUrnPrefix.size())) == kUrnPrefix;
}

// Reads exactly 32 hex digits, hyphens allowed only between the groups when `hyphenated`.
std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) {
  // No length is checked here: the caller must pass 32 bytes, or 36 when hyphenated. The group
  // lengths are even and add up to 32, so a digit pair never spans two groups and the 16 bytes are
  // filled exactly.
  Uuid out;
  std::size_t pos = 0;
  std::size_t byte = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    if (hyphenated && g > 0) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    for (std::size_t k = 0; k < kGroupLengths[g]; k += 2, pos += 2, ++byte) {
      int hi = hex_value(text[pos]);
      int lo = hex_value(text[pos + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.bytes[byte] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
  }
  return out;
}

std::optional<Uuid> try_parse(std::string_view text) {
  // Length alone selects the form: 38 is 36 plus two braces, 45 is 36 after the nine-character
  // prefix. This keeps read_digits within its bounds.
  switch (text.size()) {
    case 32:
      return read_digits(text, false);
    case 36:
      return read_digits(text, true);
    case 38:
      if (text.front() == '{' && text.back() == '}') return read_digits(text.substr(1, 36), true);
      return std::nullopt;
    case 45:
      if (has_urn_prefix(text)) return read_digits(text.substr(kUrnPrefix.size()), true);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Explains why `text` is no UUID.
std::string fault_of(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  bool simple = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
  } else if (has_urn_prefix(text)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else {
    simple = true;
  }

  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t index = i;
    const auto c = next_char(body, i);
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = index;
      ++hyphens;
    } else if (c > 0x7F || hex_value(static_cast<char>(c)) < 0) {
      // Bytes that are not UTF-8 show as U+FFFD.
      const std::string_view ch = c == 0xFFFD ? "\xEF\xBF\xBD" : body.substr(index, i - index);
      return fmt::format("invalid character: found `{}` at {}", ch, index + offset + 1);
    }
  }

  if (hyphens == 0 && simple) return fmt::format("invalid length: found {}", text.size());
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  std::size_t start = 0;
  for (std::size_t g = 0; g < 4; ++g) {
    if (bounds[g] - start != kGroupLengths[g]) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kGroupLengths[g],
                         bounds[g] - start);
    }
    start = bounds[g] + 1;
  }
  return fmt::format("invalid group length in group 4: expected 12, found {}", body.size() - start);
}

void init_sodium_or_abort() {
  // The static's initialiser runs once, even with concurrent first callers. sodium_init gives 1
  // when the library is already initialised, so just a negative result is a failure.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("could not retrieve random bytes for uuid: the random source could not be initialised\n",
                 stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

UuidText Uuid::text() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  UuidText out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // These four hyphens and the 32 digits fill the 36 chars exactly.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.chars[at++] = '-';
    out.chars[at++] = kDigits[bytes[i] >> 4];
    out.chars[at++] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string Uuid::to_string() const {
  return std::string(text().view());
}

std::expected<Uuid, std::string> parse_uuid_text(std::string_view text) {
  if (auto parsed = try_parse(text)) return *parsed;
  return std::unexpected(fault_of(text));
}

Result<Uuid> parse_uuid(std::string_view text) {
  auto parsed = parse_uuid_text(text);
  if (parsed) return *parsed;
  return fail(Error(std::move(parsed.error())).context(fmt::format("invalid UUID: {}", text)));
}

Uuid new_id() {
  init_sodium_or_abort();
  Uuid out;
  randombytes_buf(out.bytes.data(), out.bytes.size());
  // Version 4 goes into the high nibble of byte 6 and the variant bits 10 on top of byte 8: 0xF3
  // becomes 0x43, 0xFF becomes 0xBF. The other 122 bits stay random.
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x40);
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);
  return out;
}

}  // namespace kiv::core

std::size_t std::hash<kiv::core::Uuid>::operator()(const kiv::core::Uuid& u) const noexcept {
  // FNV-1a over the 16 bytes.
  std::uint64_t h = 14695981039346656037ULL;
  for (auto b : u.bytes) {
    h ^= b;
    h *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(h);
}
