/*
 * Words the errors of the record readers and reads a whole text into a Value. parse_value turns
 * the ReadFailure thrown inside the reader into an unexpected result, so callers test the result
 * instead of catching.
 */
#include "json/record.hpp"

#include "json/api.hpp"

namespace kiv::json {

namespace detail {

std::string struct_words(std::string_view name) {
  return "struct " + std::string(name);
}

// A count of 1 gives "with 1 element"; other counts, 0 included, take the plural.
std::string length_words(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::string sequence_words(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace detail

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(found) + "`, expected " + one_of(names);
}

std::expected<Value, ReadError> parse_value(std::string_view text) {
  TextReader r(text);
  try {
    Value v = r.read_value();
    r.finish();
    return v;
  } catch (ReadFailure& f) {
    return std::unexpected(std::move(f.error));
  }
}

}  // namespace kiv::json
