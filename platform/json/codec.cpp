/*
 * Holds the non-template part of the codecs: errors without a position, numbers taken from parsed
 * values, query-string integers, and the bool and string codecs. Refusals leave by exception as
 * ReadFailure, which the entry points of the record layer turn into an error value. Text reading
 * reports through the TextReader instead, which knows the position.
 */
#include "json/codec.hpp"

#include <charconv>

#include "invariant/assert.hpp"

namespace kiv::json {

void tree_error(std::string message) {
  ReadError e;
  e.category = ReadError::Category::Data;
  e.message = std::move(message);
  throw ReadFailure{std::move(e)};
}

void tree_invalid_type(const Value& found, std::string_view expected) {
  tree_error("invalid type: " + describe_value(found) + ", expected " + std::string(expected));
}

// The kind matters to int_refusal, which refuses any Signed number for an unsigned target: a 5
// stored as signed must come out as Unsigned to be accepted as u8.
Number number_of(const Value& v) {
  KIV_ASSERT(v.is_number());
  if (v.is_number_float()) return Number{.kind = Number::Kind::Float, .f = v.get<double>()};
  // A signed integer that is not negative reads as unsigned, as the text reader gives it.
  if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0)
    return Number{.kind = Number::Kind::Unsigned, .u = v.get<std::uint64_t>()};
  return Number{.kind = Number::Kind::Signed, .i = v.get<std::int64_t>()};
}

namespace {

// The magnitude after an optional "+" (or "-" where `minus`); anything but digits refuses before an
// overflow does.
std::uint64_t read_magnitude(std::string_view text, bool minus, bool& negative, bool& overflow) {
  if (text.empty()) tree_error("cannot parse integer from empty string");
  negative = minus && text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // On overflow from_chars still moves past all the digits but leaves `value` at 0, so callers
  // must test `overflow` before using the result. "99999999999999999999x" is therefore refused for
  // its "x", not its size.
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  // The empty test catches a lone "+" or "-", where the parser stops at the end without having
  // read a digit.
  if (text.empty() || stop != end) tree_error("invalid digit found in string");
  overflow = ec == std::errc::result_out_of_range;
  return value;
}

}  // namespace

void read_query_u64(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  bool negative = false;
  bool overflow = false;
  const std::uint64_t value = read_magnitude(text, false, negative, overflow);
  if (overflow || value > max) tree_error("number too large to fit in target type");
  out = value;
}

void read_query_i64(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out) {
  bool negative = false;
  bool overflow = false;
  const std::uint64_t value = read_magnitude(text, true, negative, overflow);
  if (negative) {
    // The magnitude of `min`, computed without negating `min` itself, which would overflow for the
    // lowest 64-bit value. For -32768: -(-32767) is 32767, plus 1 is 32768.
    auto limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
    if (overflow || value > limit) tree_error("number too small to fit in target type");
    // `limit` may not fit in a signed 64-bit integer, so that one case returns `min` directly
    // instead of casting and negating.
    out = value == limit ? min : -static_cast<std::int64_t>(value);
  } else {
    if (overflow || value > static_cast<std::uint64_t>(max))
      tree_error("number too large to fit in target type");
    out = static_cast<std::int64_t>(value);
  }
}

void Codec<bool>::read(TextReader& r, bool& out) {
  auto b = r.peek_ws();
  if (!b) r.eof_value();
  // Looks at the first byte only, to name a wrong type; read_bool consumes the literal itself.
  if (*b != 't' && *b != 'f') r.invalid_type("a boolean");
  out = r.read_bool();
}

void Codec<bool>::read_tree(const Value& v, bool& out, TreeMode) {
  if (!v.is_boolean()) tree_invalid_type(v, "a boolean");
  out = v.get<bool>();
}

// Only the exact lower-case words count; "1", "True" or an empty text are refused.
void Codec<bool>::read_query(std::string_view text, bool& out) {
  if (text != "true" && text != "false") tree_error("provided string was not `true` or `false`");
  out = text == "true";
}

void Codec<std::string>::read(TextReader& r, std::string& out) {
  auto b = r.peek_ws();
  if (!b) r.eof_value();
  if (*b != '"') r.invalid_type("a string");
  // The opening quote is consumed here, as read_string_body starts behind it.
  r.eat();
  out.assign(r.read_string_body());
}

void Codec<std::string>::read_tree(const Value& v, std::string& out, TreeMode) {
  if (!v.is_string()) tree_invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
}

}  // namespace kiv::json
