#pragma once
// Entry points of the record layer: read a whole text or a value into a type, write a type.

#include <expected>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "json/enumeration.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"

namespace kiv::json {

// Reads one whole text: the value, then nothing but white space.
template <class T>
std::expected<T, ReadError> from_text(std::string_view text) {
  TextReader r(text);
  try {
    T out{};
    Codec<T>::read(r, out);
    r.finish();
    return out;
  } catch (ReadFailure& f) {
    return std::unexpected(std::move(f.error));
  }
}

// Reads an already parsed value (members visited in key order; messages carry no position).
template <class T>
std::expected<T, ReadError> from_value(const Value& v) {
  try {
    T out{};
    Codec<T>::read_tree(v, out, TreeMode::Value);
    return out;
  } catch (ReadFailure& f) {
    return std::unexpected(std::move(f.error));
  }
}

// Compact text in declared member order.
template <class T>
std::string to_text(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}
template <class T>
void append_text(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

// A value: objects keep their members in key order.
template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

// Reads one value from bytes followed by nothing but white space.
std::expected<Value, ReadError> parse_value(std::string_view text);

}  // namespace kiv::json
