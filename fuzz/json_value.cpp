// The JSON text reader: any bytes either read as one value or fail with a positioned syntax error.
// A value that reads writes compact, indented and re-indented texts that read back to the same
// value; and the reader agrees with the JSON library underneath the value type on what is JSON.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "json/api.hpp"
#include "json/writer.hpp"

namespace {

using namespace kiv;

void check_reads_back(const json::Value& value, const std::string& text, std::string_view form) {
  auto again = json::parse_value(text);
  if (!again) fuzz::fail(std::string(form) + " text does not read back", text, again.error().text());
  fuzz::check(json::deep_equal(value, *again), std::string(form) + " text reads to another value", text,
              json::to_text(*again));
}

void check_error_position(const json::ReadError& error, std::string_view text) {
  fuzz::check(error.category == json::ReadError::Category::Syntax, "a free value failed with a data error",
              text, error.text());
  fuzz::check(error.has_position(), "a syntax error without a position", text, error.text());
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  fuzz::check(error.line <= lines && error.column <= text.size(), "error position outside the text", text,
              error.text());
}

// Equal as deep_equal has it, but for "-0": the reader keeps it as the float -0.0 (a negative
// integer that is not negative), the library as the integer 0.
bool same_as_library(const json::Value& ours, const json::Value& library) {
  if (ours.is_number_float() && library.is_number_integer()) {
    return ours.get<double>() == 0.0 && std::signbit(ours.get<double>()) && library.get<std::int64_t>() == 0;
  }
  if (ours.is_array() && library.is_array()) {
    if (ours.size() != library.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (!same_as_library(ours[i], library[i])) return false;
    }
    return true;
  }
  if (ours.is_object() && library.is_object()) {
    if (ours.size() != library.size()) return false;
    for (auto a = ours.begin(), b = library.begin(); a != ours.end(); ++a, ++b) {
      if (a.key() != b.key() || !same_as_library(*a, *b)) return false;
    }
    return true;
  }
  return json::deep_equal(ours, library);
}

// What the library underneath takes and the reader does not: a leading byte order mark, nesting
// beyond the reader's limit, and anything after a NUL byte (the library's end of input).
bool library_only(std::string_view text, const json::ReadError& error) {
  return text.starts_with("\xEF\xBB\xBF") || error.message == "recursion limit exceeded" ||
         text.find('\0') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto value = json::parse_value(text);
  auto as_record = json::from_text<json::Value>(text);
  fuzz::check(value.has_value() == as_record.has_value(), "parse_value and from_text<Value> disagree", text);

  const json::Value library = json::Value::parse(text.begin(), text.end(), nullptr, false);
  if (!value) {
    check_error_position(value.error(), text);
    fuzz::check(value.error().text() == as_record.error().text(),
                "parse_value and from_text<Value> fail apart", value.error().text(),
                as_record.error().text());
    fuzz::check(library.is_discarded() || library_only(text, value.error()),
                "refused a text the library reads", text, value.error().text());
    return 0;
  }
  fuzz::check(json::deep_equal(*value, *as_record), "parse_value and from_text<Value> read apart", text);
  fuzz::check(!library.is_discarded(), "read a text the library refuses", text);
  fuzz::check(same_as_library(*value, library), "read another value than the library", json::to_text(*value),
              json::to_text(library));

  const std::string compact = json::to_text(*value);
  check_reads_back(*value, compact, "compact");
  check_reads_back(*value, json::indent_compact_text(compact), "re-indented");
  return 0;
}
