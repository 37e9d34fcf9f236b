#pragma once
// UUIDs: parsing in every accepted form, the hyphenated lower-case text, and fresh version-4 ids.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"

namespace kiv::core {

// The text of a Uuid in a buffer of its own, for writing it without an allocation.
struct UuidText {
  std::array<char, 36> chars{};
  std::string_view view() const { return {chars.data(), chars.size()}; }
};

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // 36 characters, hyphenated, lower case.
  std::string to_string() const;
  UuidText text() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Parses 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or "urn:uuid:" (any case)
// before it; hex digits in either case. On failure returns the parser's reason, one of:
//   "invalid character: found `{c}` at {index}"   (index counted from 1)
//   "invalid group count: expected 5, found {n}"
//   "invalid group length in group {g}: expected {e}, found {n}"
//   "invalid length: found {n}"
std::expected<Uuid, std::string> parse_uuid_text(std::string_view text);

// parse_uuid_text wrapped for callers that report: "invalid UUID: {text}" with the reason as cause.
Result<Uuid> parse_uuid(std::string_view text);

// A fresh random version-4 UUID from the system's secure random source.
// A failing source ends the process ("could not retrieve random bytes for uuid: ...").
Uuid new_id();

}  // namespace kiv::core

template <>
struct std::hash<kiv::core::Uuid> {
  std::size_t operator()(const kiv::core::Uuid& u) const noexcept;
};
