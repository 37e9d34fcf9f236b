/*
 * Specializes Codec for UUIDs and UTC times so that both travel through JSON as strings, in direct
 * text and in Value trees alike.
 */
#pragma once
// How UUIDs and UTC times read and write inside JSON records.

#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::json {

template <>
struct Codec<core::Uuid> {
  // Names the expected form in a type refusal; read and read_tree both pass it on when the value
  // is not a string.
  static constexpr std::string_view word = "a formatted UUID string";
  static void read(TextReader& r, core::Uuid& out);
  static void read_tree(const Value& v, core::Uuid& out, TreeMode);
  static void write(std::string& out, const core::Uuid& v);
  static Value to_value(const core::Uuid& v) { return Value(v.to_string()); }
};

template <>
struct Codec<core::UtcTime> {
  static constexpr std::string_view word = "an RFC 3339 formatted date and time string";
  static void read(TextReader& r, core::UtcTime& out);
  static void read_tree(const Value& v, core::UtcTime& out, TreeMode);
  static void write(std::string& out, const core::UtcTime& v);
  // Gives the same text as write, without the quotes.
  static Value to_value(const core::UtcTime& v) { return Value(core::rfc3339_z(v)); }
};

}  // namespace kiv::json
