#pragma once
// A JSON text rewritten straight into the writer's compact form, without building a value: what
// write_value gives for the value the text reads as (blanks dropped, object members in ascending byte
// order of their keys).

#include <string>
#include <string_view>
#include <utility>

#include "json/codec.hpp"

namespace kiv::json {

// Appends the compact form of `text` to `out` and returns true when the text is plain enough to be
// rewritten token by token: every number an integer of at most 18 digits (not "-0"), strings with only
// the escapes write_escaped makes and valid UTF-8, keys without escapes and once per object, nesting
// below 64 levels. Otherwise returns false with `out` as it was; the caller then reads the value and
// writes it.
bool append_compact(std::string& out, std::string_view text);

// A value already in the writer's compact form, written as it stands (a record member that was
// written once elsewhere). Reading one keeps the compact form of the value read.
struct Verbatim {
  std::string text;
  friend bool operator==(const Verbatim&, const Verbatim&) = default;
};

template <>
struct Codec<Verbatim> {
  static void read(TextReader& r, Verbatim& out) { out.text = to_text(r.read_value()); }
  static void read_tree(const Value& v, Verbatim& out, TreeMode) { out.text = to_text(v); }
  static void write(std::string& out, const Verbatim& v) { out += v.text; }
  static Value to_value(const Verbatim& v) { return Value::parse(v.text); }
};

// A value and its compact text, kept from the text it was read from (rewritten by append_compact), so
// that a value stored as text is not written again. A value made in the program has no kept text;
// its text is then written when asked for. Read-only once made: a changed value is a new CompactValue.
class CompactValue {
 public:
  CompactValue() = default;
  CompactValue(Value value) : value_(std::move(value)) {}  // NOLINT: stands for the value it holds
  // Braces read as they do for a Value: {{"key", 1}} is an object.
  CompactValue(Value::initializer_list_t init) : value_(init) {}  // NOLINT

  const Value& value() const { return value_; }
  operator const Value&() const { return value_; }  // NOLINT
  // The compact text read with the value; empty when there is none.
  std::string_view kept_text() const { return text_; }
  // The compact text: the kept one, else the value written into `scratch`.
  std::string_view text(std::string& scratch) const {
    if (!text_.empty()) return text_;
    scratch = to_text(value_);
    return scratch;
  }

  friend bool operator==(const CompactValue& a, const CompactValue& b) { return a.value_ == b.value_; }

 private:
  friend struct Codec<CompactValue>;
  Value value_;
  std::string text_;
};

template <>
struct Codec<CompactValue> {
  static void read(TextReader& r, CompactValue& out);
  static void read_tree(const Value& v, CompactValue& out, TreeMode) { out = CompactValue(v); }
  static void write(std::string& out, const CompactValue& v) {
    if (v.text_.empty()) {
      write_value(out, v.value_);
    } else {
      out += v.text_;
    }
  }
  static Value to_value(const CompactValue& v) { return v.value_; }
};

}  // namespace kiv::json
