#pragma once
// Codec<T>: how one type is read from text, read from a value, written as text and built as a value.
// Primitive types are here; records, enumerations and tagged variants are described once by a
// `describe(json::tag<T>)` function next to the type (record.hpp, enumeration.hpp, tagged.hpp).
//
// Every codec provides:
//   static void read(TextReader&, T&);            text: positions and member paths
//   static void read_tree(const Value&, T&, TreeMode);  an already parsed value: no positions
//   static void write(std::string&, const T&);   compact text
//   static Value to_value(const T&);
// and, where the type can stand in a query string:
//   static void read_query(std::string_view, T&);

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/describe.hpp"
#include "json/error.hpp"
#include "json/text_reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace kiv::json {

template <class T, class Enable = void>
struct Codec;

// Tag type for the describe() customisation point, found by argument-dependent lookup.
template <class T>
struct tag {};

// Where a tree comes from decides one wording: values built by the JSON reader ("fewer elements in
// array") or members buffered while reading a tagged record ("N elements in sequence").
enum class TreeMode { Value, Content };

// Failures of tree and query reading: data errors without a position.
[[noreturn]] void tree_error(std::string message);
[[noreturn]] void tree_invalid_type(const Value& found, std::string_view expected);

// Reads a value nested in an object or array. A failure without a position (a tagged record's
// members are read from a held tree) gets the position where the nested value ended, as the
// enclosing object or array reports it; a value read alone keeps none.
template <class T>
void read_nested(TextReader& r, T& out) {
  try {
    Codec<T>::read(r, out);
  } catch (ReadFailure& failure) {
    if (failure.error.has_position()) throw;
    r.data_error(std::move(failure.error.message));
  }
}

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// ---- integers -------------------------------------------------------------------------------

template <class I>
inline constexpr std::string_view int_word = "";
template <>
inline constexpr std::string_view int_word<std::uint8_t> = "u8";
template <>
inline constexpr std::string_view int_word<std::uint16_t> = "u16";
template <>
inline constexpr std::string_view int_word<std::uint32_t> = "u32";
template <>
inline constexpr std::string_view int_word<std::uint64_t> = "u64";
template <>
inline constexpr std::string_view int_word<std::int16_t> = "i16";
template <>
inline constexpr std::string_view int_word<std::int32_t> = "i32";
template <>
inline constexpr std::string_view int_word<std::int64_t> = "i64";

// Range check shared by the text and tree readers; returns the refusal message or nothing.
template <class I>
std::optional<std::string> int_refusal(const Number& n, I& out, std::string_view word) {
  using L = std::numeric_limits<I>;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(L::max())) {
        out = static_cast<I>(n.u);
        return std::nullopt;
      }
      break;
    case Number::Kind::Signed:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(L::min())) {
          out = static_cast<I>(n.i);
          return std::nullopt;
        }
      }
      break;
    case Number::Kind::Float:
      return "invalid type: " + describe_number(n) + ", expected " + std::string(word);
  }
  return "invalid value: " + describe_number(n) + ", expected " + std::string(word);
}

Number number_of(const Value& v);  // v is a number

// Query-string integers: optional "+" (and "-" when signed), then digits.
void read_query_u64(std::string_view text, std::uint64_t max, std::uint64_t& out);
void read_query_i64(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out);

// Integers of type I, named `word` in refusals.
template <class I, const std::string_view& word>
struct IntCodec {
  static void read(TextReader& r, I& out) {
    auto b = r.peek_ws();
    if (!b) r.eof_value();
    if (*b == '-' || (*b >= '0' && *b <= '9')) {
      Number n = r.read_number();
      if (auto refusal = int_refusal(n, out, word)) r.data_error(std::move(*refusal));
      return;
    }
    r.invalid_type(word);
  }
  static void read_tree(const Value& v, I& out, TreeMode) {
    if (!v.is_number()) tree_invalid_type(v, word);
    if (auto refusal = int_refusal(number_of(v), out, word)) tree_error(std::move(*refusal));
  }
  static void read_query(std::string_view text, I& out) {
    if constexpr (std::is_signed_v<I>) {
      std::int64_t v = 0;
      read_query_i64(text, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), v);
      out = static_cast<I>(v);
    } else {
      std::uint64_t v = 0;
      read_query_u64(text, std::numeric_limits<I>::max(), v);
      out = static_cast<I>(v);
    }
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      write_i64(out, v);
    } else {
      write_u64(out, v);
    }
  }
  static Value to_value(I v) { return Value(v); }
};

template <class I>
  requires std::integral<I> && (!std::same_as<I, bool>) && (!int_word<I>.empty())
struct Codec<I> : IntCodec<I, int_word<I>> {};

// ---- unsigned size ----------------------------------------------------------------------------

// A count or limit read with the range of u64 but named "usize" in refusals. A type of its own because
// std::size_t and std::uint64_t are the same type here; it converts to and from std::uint64_t.
struct Usize {
  std::uint64_t value = 0;

  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) : value(v) {}              // NOLINT: implicit on purpose
  constexpr operator std::uint64_t() const { return value; }  // NOLINT: implicit on purpose
};

inline constexpr std::string_view usize_word = "usize";

template <>
struct Codec<Usize> {
  using Of = IntCodec<std::uint64_t, usize_word>;
  static void read(TextReader& r, Usize& out) { Of::read(r, out.value); }
  static void read_tree(const Value& v, Usize& out, TreeMode mode) { Of::read_tree(v, out.value, mode); }
  static void read_query(std::string_view text, Usize& out) { Of::read_query(text, out.value); }
  static void write(std::string& out, Usize v) { Of::write(out, v.value); }
  static Value to_value(Usize v) { return Value(v.value); }
};

// ---- floating point ---------------------------------------------------------------------------

template <class F>
  requires std::floating_point<F>
struct Codec<F> {
  static constexpr std::string_view word = sizeof(F) == 4 ? "f32" : "f64";

  static F from_number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::Unsigned:
        return static_cast<F>(n.u);
      case Number::Kind::Signed:
        return static_cast<F>(n.i);
      case Number::Kind::Float:
        return static_cast<F>(n.f);
    }
    return 0;
  }
  static void read(TextReader& r, F& out) {
    auto b = r.peek_ws();
    if (!b) r.eof_value();
    if (*b == '-' || (*b >= '0' && *b <= '9')) {
      out = from_number(r.read_number());
      return;
    }
    r.invalid_type(word);
  }
  static void read_tree(const Value& v, F& out, TreeMode) {
    if (!v.is_number()) tree_invalid_type(v, word);
    out = from_number(number_of(v));
  }
  static void write(std::string& out, F v) {
    if constexpr (sizeof(F) == 4) {
      write_f32(out, v);
    } else {
      write_f64(out, v);
    }
  }
  static Value to_value(F v) { return Value(static_cast<double>(v)); }
};

// ---- bool, string, free JSON -------------------------------------------------------------------

template <>
struct Codec<bool> {
  static void read(TextReader& r, bool& out);
  static void read_tree(const Value& v, bool& out, TreeMode);
  static void read_query(std::string_view text, bool& out);
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<std::string> {
  static void read(TextReader& r, std::string& out);
  static void read_tree(const Value& v, std::string& out, TreeMode);
  static void read_query(std::string_view text, std::string& out) { out.assign(text); }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<Value> {
  static void read(TextReader& r, Value& out) { out = r.read_value(); }
  static void read_tree(const Value& v, Value& out, TreeMode) { out = v; }
  static void write(std::string& out, const Value& v) { write_value(out, v); }
  static Value to_value(const Value& v) { return v; }
};

// ---- optional and list ------------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static void read(TextReader& r, std::optional<T>& out) {
    auto b = r.peek_ws();
    if (!b) r.eof_value();
    if (*b == 'n') {
      r.read_null();
      out.reset();
      return;
    }
    Codec<T>::read(r, out.emplace());
  }
  static void read_tree(const Value& v, std::optional<T>& out, TreeMode mode) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    Codec<T>::read_tree(v, out.emplace(), mode);
  }
  static void read_query(std::string_view text, std::optional<T>& out)
    requires requires(T& t) { Codec<T>::read_query(text, t); }
  {
    Codec<T>::read_query(text, out.emplace());
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
  static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static void read(TextReader& r, std::vector<T>& out) {
    auto b = r.peek_ws();
    if (!b) r.eof_value();
    if (*b != '[') r.invalid_type("a sequence");
    r.enter();
    r.eat();
    out.clear();
    bool first = true;
    while (r.next_element(first)) {
      r.path().push_index(out.size());
      read_nested(r, out.emplace_back());
      r.path().pop();
    }
    r.leave();
    r.end_array();
  }
  static void read_tree(const Value& v, std::vector<T>& out, TreeMode mode) {
    if (!v.is_array()) tree_invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v.get_ref<const Value::array_t&>()) Codec<T>::read_tree(e, out.emplace_back(), mode);
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      Codec<T>::write(out, e);
    }
    out.push_back(']');
  }
  static Value to_value(const std::vector<T>& v) {
    Value a = Value::array();
    for (const auto& e : v) a.push_back(Codec<T>::to_value(e));
    return a;
  }
};

}  // namespace kiv::json
