/*
 * Binds an enumeration to JSON through the table its describe() returns. The concept selects such
 * types for the codec, which keeps the table and its names as compile-time constants. Text, tree
 * and query reading all end in the same table lookup and differ in how a refusal is raised;
 * writing looks up the other way.
 */
#pragma once
// Enumerations: one table of (value, text) serves parse, format and the "unknown variant" message.
//
//   constexpr auto describe(json::tag<EventOp>) {
//     return json::enumeration<EventOp>({{EventOp::Create, "create"}, {EventOp::Update, "update"}});
//   }
//
// Read from a string holding one of the texts, or from an object with exactly one member named by a
// text and holding null.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/codec.hpp"

namespace kiv::json {

template <class E, std::size_t N>
struct EnumDesc {
  std::array<std::pair<E, std::string_view>, N> entries;

  // Compares whole texts, case included, in table order; if a text is listed twice, the first
  // entry wins.
  constexpr std::optional<E> parse(std::string_view text) const {
    for (const auto& [value, name] : entries) {
      if (name == text) return value;
    }
    return std::nullopt;
  }
  // A value without an entry gives an empty view, so every value that may be written needs one.
  // Where a value has several texts, the first is the one written.
  constexpr std::string_view text(E value) const {
    for (const auto& [v, name] : entries) {
      if (v == value) return name;
    }
    return {};
  }
  constexpr std::array<std::string_view, N> names() const {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = entries[i].second;
    return out;
  }
};

// Taking the braced list as an array reference lets N be deduced from the number of entries.
template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(const std::pair<E, std::string_view> (&entries)[N]) {
  EnumDesc<E, N> d{};
  for (std::size_t i = 0; i < N; ++i) d.entries[i] = entries[i];
  return d;
}

template <class D>
inline constexpr bool is_enum_desc_v = false;
template <class E, std::size_t N>
inline constexpr bool is_enum_desc_v<EnumDesc<E, N>> = true;

// The second test matters because records and tagged variants have a describe() too; their
// descriptors must not select this codec.
template <class E>
concept Enumeration = requires { describe(tag<E>{}); } && is_enum_desc_v<decltype(describe(tag<E>{}))>;

// The text of an enumeration value, and the value of a text.
template <Enumeration E>
constexpr std::string_view enum_text(E value) {
  return describe(tag<E>{}).text(value);
}
template <Enumeration E>
constexpr std::optional<E> enum_parse(std::string_view text) {
  return describe(tag<E>{}).parse(text);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

template <Enumeration E>
struct Codec<E> {
  // Static storage matters for the names: unknown_variant receives them as a span, which does not
  // own them.
  static constexpr auto desc = describe(tag<E>{});
  static constexpr auto names = desc.names();

  static E lookup_text(TextReader& r, std::string_view s) {
    if (auto v = desc.parse(s)) return *v;
    r.data_error(unknown_variant(s, names));
  }
  // Serves trees and query strings, where no reader exists to supply a position for the refusal.
  static E lookup_tree(std::string_view s) {
    if (auto v = desc.parse(s)) return *v;
    tree_error(unknown_variant(s, names));
  }

  // Peeking leaves the byte in place, so each opening quote or brace is eaten separately before
  // its content is read. For {"create":null}, the key picks the value and the null is only
  // checked.
  static void read(TextReader& r, E& out) {
    auto b = r.peek_ws();
    if (!b) r.eof_value();
    if (*b == '"') {
      r.eat();
      out = lookup_text(r, r.read_string_body());
      return;
    }
    if (*b != '{') r.peek_syntax("expected value");
    r.enter();
    r.eat();
    auto k = r.peek_ws();
    if (!k) r.eof_value();
    if (*k != '"') r.invalid_type("variant identifier");
    r.eat();
    // Assigned before the member's value is checked, so after a refusal the caller must not rely
    // on out being unchanged.
    out = lookup_text(r, r.read_string_body());
    r.read_colon();
    auto u = r.peek_ws();
    if (!u) r.eof_value();
    if (*u == 'n') {
      r.read_null();
    } else {
      r.invalid_type("unit");
    }
    r.leave();
    auto c = r.peek_ws();
    if (!c) r.syntax("EOF while parsing an object");
    // A comma lands here as well, which is how a second member is refused.
    if (*c != '}') r.syntax("expected value");
    r.eat();
  }

  static void read_tree(const Value& v, E& out, TreeMode) {
    if (v.is_string()) {
      out = lookup_tree(v.get_ref<const std::string&>());
      return;
    }
    if (v.is_object()) {
      // Also guards the begin() below, which an empty object could not dereference.
      if (v.size() != 1) tree_error("invalid value: map, expected map with a single key");
      const auto& [key, inner] = *v.get_ref<const Value::object_t&>().begin();
      out = lookup_tree(key);
      if (!inner.is_null()) tree_invalid_type(inner, "unit");
      return;
    }
    tree_invalid_type(v, "string or map");
  }

  // Only the bare text is accepted here; the object form has no query counterpart.
  static void read_query(std::string_view text, E& out) { out = lookup_tree(text); }

  static void write(std::string& s, E v) { write_string(s, desc.text(v)); }
  static Value to_value(E v) { return Value(std::string(desc.text(v))); }
};

}  // namespace kiv::json
