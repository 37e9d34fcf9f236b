#pragma once
// A pull reader over one JSON text. Record codecs drive it token by token; every failure is thrown as
// ReadFailure with the message, the category, the position and the member path, and caught by the
// entry points in api.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/path.hpp"
#include "json/value.hpp"

namespace kiv::json {

// A number as the text wrote it: integers that fit 64 bits exactly, everything else as a double.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Signed (always negative)
  double f = 0;         // Float
};

// Arrays and objects may nest 127 deep; the 128th level is refused.
inline constexpr int kMaxDepth = 128;

class TextReader {
 public:
  explicit TextReader(std::string_view text) : data_(text.data()), size_(text.size()) {}

  // Skips blanks, tabs, line feeds and carriage returns; returns the next byte without consuming it.
  std::optional<unsigned char> peek_ws() {
    while (index_ < size_) {
      unsigned char c = static_cast<unsigned char>(data_[index_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
    return std::nullopt;
  }
  void eat() { ++index_; }
  std::size_t index() const { return index_; }
  // The text between two reading positions.
  std::string_view text_between(std::size_t begin, std::size_t end) const {
    return {data_ + begin, end - begin};
  }

  // Entering and leaving an array or object that counts toward the nesting limit.
  void enter() {
    if (--remaining_depth_ == 0) peek_syntax("recursion limit exceeded");
  }
  void leave() { ++remaining_depth_; }

  // Reads a string body after its opening quote; the view lives until the next string is read.
  std::string_view read_string_body();
  // Reads a number whose first byte ('-' or a digit) is next.
  Number read_number();
  // Reads "null", "true" or "false" whose first byte is next; returns true for "true".
  void read_null();
  bool read_bool();
  // Reads ':' between a key and its value.
  void read_colon();
  // Skips one well-formed value of any kind, iteratively (does not count toward nesting).
  void skip_value();
  // Reads one value into a generic value (counts toward nesting).
  Value read_value();
  // After the top-level value: only white space may follow.
  void finish();

  // Object and array walking. next_key returns false at '}' (not consumed); the key view is valid
  // until the next string read. next_element returns false at ']' (not consumed).
  bool next_key(bool& first, std::string_view& key);
  bool next_element(bool& first);
  // Consumes the closing '}' / ']' after the last member or element.
  void end_object();
  void end_array();

  // The value at the reading position was of the wrong kind: consumes it if it is a scalar and throws
  // "invalid type: {found}, expected {expected}" (or a syntax error when no value stands there).
  [[noreturn]] void invalid_type(std::string_view expected);
  // Describes and consumes the scalar or opening bracket at the reading position.
  std::string describe_next();

  // Failures. data_error: the position is where reading stopped. syntax: the same, as a syntax fault.
  // peek_syntax: the position of the byte that was looked at.
  [[noreturn]] void data_error(std::string message);
  [[noreturn]] void syntax(std::string_view message);
  [[noreturn]] void peek_syntax(std::string_view message);
  [[noreturn]] void eof_value() { peek_syntax("EOF while parsing a value"); }

  Path& path() { return path_; }

 private:
  [[noreturn]] void fail(ReadError::Category category, std::string message, std::size_t at);
  void read_escape(std::string& out);
  std::uint16_t read_hex4();
  void validate_utf8(std::size_t begin, std::size_t end);
  void skip_string_body();
  Value read_value_inner();

  const char* data_;
  std::size_t size_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxDepth;
  std::string scratch_;
  Path path_;
};

}  // namespace kiv::json
