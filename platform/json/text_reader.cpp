/*
 * Turns JSON text into tokens, generic values or positioned faults by moving index_ through the
 * text. Callers look at the next byte with peek_ws, then pick the reader for that kind of value.
 * Containers are walked with next_key or next_element until false, then closed by end_object or
 * end_array. read_value recurses over that walk within the nesting limit, while skip_value keeps a
 * stack of its own. Strings with escapes are built in the shared scratch_, so a later one
 * overwrites an earlier view. Faults end in fail, which throws, so code after a check can rely on
 * it.
 */
#include "json/text_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "json/describe.hpp"
#include "json/utf8.hpp"

namespace kiv::json {

namespace {

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Gives -1 for a byte that is no hex digit, which read_hex4 tests for.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does not check cp: read_escape has already ruled out lone surrogates, and its pair formula
// cannot exceed 0x10FFFF. For 0xE9 the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
// 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Bytes that end the fast scan of a string: the quote, the backslash and control characters.
struct StringStops {
  bool table[256];
  // table() sets all entries to false first, so bytes from 0x80 up do not stop the scan; they are
  // checked as UTF-8 afterwards.
  constexpr StringStops() : table() {
    for (int i = 0; i < 0x20; ++i) table[i] = true;
    table[static_cast<unsigned char>('"')] = true;
    table[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StringStops kStops;

// The byte each short escape stands for, by the character after the backslash; 0 where there is none.
constexpr auto kShortEscapes = [] {
  std::array<char, 128> bytes{};
  // The two strings pair up by position, so they must keep the same length and order: 'n' and the
  // line feed both stand at index 5.
  constexpr std::string_view letters = "\"\\/bfnrt", stands_for = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < letters.size(); ++i)
    bytes[static_cast<unsigned char>(letters[i])] = stands_for[i];
  return bytes;
}();

}  // namespace

// Works out line and column only now, by scanning the text before `at`, so successful reads pay
// nothing for positions. Lines count from 1. The column is the number of bytes, not characters,
// between the last line feed and `at`; it is 0 when the last byte counted is itself a line feed.
void TextReader::fail(ReadError::Category category, std::string message, std::size_t at) {
  ReadError e;
  e.category = category;
  e.message = std::move(message);
  // The clamp keeps the view inside the text for a position past its end.
  const std::string_view before(data_, std::min(at, size_));
  const auto last_break = before.rfind('\n');
  e.line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  e.column = last_break == std::string_view::npos ? before.size() : before.size() - last_break - 1;
  e.path = path_.to_string();
  throw ReadFailure{std::move(e)};
}

void TextReader::data_error(std::string message) {
  fail(ReadError::Category::Data, std::move(message), index_);
}
void TextReader::syntax(std::string_view message) {
  fail(ReadError::Category::Syntax, std::string(message), index_);
}
// Adds one because the byte looked at is still unread, whereas syntax() reports after consumed
// bytes. In "[1 x" the 'x' has index 3, so `at` is 4 and the column is 4. At the end of the text
// there is no such byte, hence the min.
void TextReader::peek_syntax(std::string_view message) {
  fail(ReadError::Category::Syntax, std::string(message), std::min(size_, index_ + 1));
}

// A fault is reported at index_, not at the bad byte, so the caller's index_ decides the position.
void TextReader::validate_utf8(std::size_t begin, std::size_t end) {
  if (invalid_utf8_at({data_ + begin, end - begin}) != std::string_view::npos)
    syntax("invalid unicode code point");
}

// Scans up to the first stop byte. If that is the quote, the result is a view of the text with
// nothing copied; otherwise the part read so far moves to scratch_ and the loop adds runs and
// decoded escapes by turns. Stop bytes are all ASCII, so a well-formed multi-byte sequence is
// never split between two runs and each run can be validated alone.
std::string_view TextReader::read_string_body() {
  auto p = reinterpret_cast<const unsigned char*>(data_);
  std::size_t start = index_;
  bool high = false;
  // Fast path: no escapes, so the view points into the text itself.
  while (index_ < size_ && !kStops.table[p[index_]]) {
    // Remembers whether a non-ASCII byte was seen, so that pure ASCII strings skip validation.
    high |= p[index_] >= 0x80;
    ++index_;
  }
  if (index_ == size_) syntax("EOF while parsing a string");
  if (p[index_] == '"') {
    std::size_t end = index_;
    ++index_;
    if (high) validate_utf8(start, end);
    return {data_ + start, end - start};
  }
  // Replaces what scratch_ held, which ends the life of a view returned from it earlier.
  scratch_.assign(data_ + start, index_ - start);
  if (high) {
    // Moves index_ back for the check so that a fault in this first run is reported at the start
    // of the string body, then restores it to go on at the stop byte.
    std::size_t here = index_;
    index_ = start;
    validate_utf8(start, here);
    index_ = here;
  }
  for (;;) {
    std::size_t chunk = index_;
    bool chunk_high = false;
    while (index_ < size_ && !kStops.table[p[index_]]) {
      chunk_high |= p[index_] >= 0x80;
      ++index_;
    }
    // Here index_ stands at the end of the run, so a fault is reported there.
    if (chunk_high) validate_utf8(chunk, index_);
    scratch_.append(data_ + chunk, index_ - chunk);
    if (index_ == size_) syntax("EOF while parsing a string");
    unsigned char c = p[index_];
    if (c == '"') {
      ++index_;
      return scratch_;
    }
    if (c == '\\') {
      ++index_;
      read_escape(scratch_);
      continue;
    }
    // Consumes the control character so that the reported column includes it.
    ++index_;
    syntax("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Reads all four characters before judging them, so an invalid digit is reported after the whole
// group. "00e9" gives 14 * 16 + 9 = 233.
std::uint16_t TextReader::read_hex4() {
  // index_ never exceeds size_ here, so the unsigned subtraction cannot wrap.
  if (size_ - index_ < 4) {
    index_ = size_;
    syntax("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(data_[index_ + k]));
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!ok) syntax("invalid escape");
  return static_cast<std::uint16_t>(v);
}

void TextReader::read_escape(std::string& out) {
  if (index_ == size_) syntax("EOF while parsing a string");
  const auto c = static_cast<unsigned char>(data_[index_++]);
  // The size test must come first: c can be as large as 255 and the table has 128 entries.
  if (c < kShortEscapes.size() && kShortEscapes[c] != 0) {
    out.push_back(kShortEscapes[c]);
    return;
  }
  if (c != 'u') syntax("invalid escape");
  std::uint32_t n = read_hex4();
  if (n >= 0xDC00 && n <= 0xDFFF) syntax("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return;
  }
  for (char expected : {'\\', 'u'}) {
    if (index_ == size_) syntax("EOF while parsing a string");
    if (data_[index_++] != expected) syntax("unexpected end of hex escape");
  }
  std::uint32_t n2 = read_hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) syntax("lone leading surrogate in hex escape");
  // Each half carries ten bits. For D83D DE00 this is (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
}

// Checks the grammar by hand while collecting the integer part and the exponent. Integers that fit
// are returned from these; the rest are converted by from_chars over the same span of text. The
// caller must have seen '-' or a digit, as the first byte is read without a bounds check.
Number TextReader::read_number() {
  std::size_t start = index_;
  bool negative = false;
  if (data_[index_] == '-') {
    negative = true;
    ++index_;
  }
  if (index_ == size_) syntax("EOF while parsing a value");
  unsigned char first = static_cast<unsigned char>(data_[index_++]);
  if (!is_digit(first)) syntax("invalid number");
  std::uint64_t significand = first - '0';
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone, so "01" is refused while "0.1" and "0e1" go on.
    if (index_ < size_ && is_digit(static_cast<unsigned char>(data_[index_]))) peek_syntax("invalid number");
  } else {
    while (index_ < size_ && is_digit(static_cast<unsigned char>(data_[index_]))) {
      unsigned digit = static_cast<unsigned char>(data_[index_]) - '0';
      if (!overflow) {
        // Tests before multiplying, so the sum never wraps. With 1844674407370955161 collected, a
        // next digit 5 still fits and gives UINT64_MAX, while 6 sets overflow.
        if (significand > (UINT64_MAX - digit) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
      // Digits are still consumed after an overflow, because the float conversion needs the whole
      // span.
      ++index_;
    }
  }
  // An integer too large for 64 bits is no fault; it becomes a double.
  bool is_float = overflow;
  long long exponent_value = 0;
  if (index_ < size_ && data_[index_] == '.') {
    is_float = true;
    ++index_;
    bool digit_seen = false;
    while (index_ < size_ && is_digit(static_cast<unsigned char>(data_[index_]))) {
      digit_seen = true;
      ++index_;
    }
    if (!digit_seen) peek_syntax(index_ == size_ ? "EOF while parsing a value" : "invalid number");
  }
  if (index_ < size_ && (data_[index_] == 'e' || data_[index_] == 'E')) {
    is_float = true;
    ++index_;
    bool exp_negative = false;
    if (index_ < size_ && (data_[index_] == '+' || data_[index_] == '-')) {
      exp_negative = data_[index_] == '-';
      ++index_;
    }
    if (index_ == size_) syntax("EOF while parsing a value");
    if (!is_digit(static_cast<unsigned char>(data_[index_]))) {
      ++index_;
      syntax("invalid number");
    }
    while (index_ < size_ && is_digit(static_cast<unsigned char>(data_[index_]))) {
      // Stops growing at nine digits, which keeps a very long exponent from overflowing. The value
      // is used only for the range decision below; from_chars reads the exponent itself.
      if (exponent_value < 100000000) exponent_value = exponent_value * 10 + (data_[index_] - '0');
      ++index_;
    }
    if (exp_negative) exponent_value = -exponent_value;
  }
  Number n{};
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Kind::Unsigned;
      n.u = significand;
      return n;
    }
    // Zero is left out because an integer cannot keep the sign of "-0".
    if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      n.kind = Number::Kind::Signed;
      // The magnitude 2^63 has no positive int64 counterpart, so it is mapped to INT64_MIN
      // directly instead of being negated.
      n.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
                ? INT64_MIN
                : -static_cast<std::int64_t>(significand);
      return n;
    }
    // "-0" and negatives beyond the 64-bit range read as floats.
  }
  n.kind = Number::Kind::Float;
  const char* b = data_ + start;
  const char* e = data_ + index_;
  auto [ptr, ec] = std::from_chars(b, e, n.f);
  // from_chars gives the same error for too large and too small and leaves n.f unchanged, so the
  // two must be told apart here.
  if (ec == std::errc::result_out_of_range) {
    // Decide between underflow (reads as zero) and overflow (refused) by the decimal magnitude: the
    // integer digits from the first that is not zero, else minus the zeros that lead the fraction.
    const std::string_view text(b + (negative ? 1 : 0), e);
    const std::string_view whole = text.substr(0, text.find_first_not_of("0123456789"));
    const auto nonzero = whole.find_first_not_of('0');
    long long magnitude = exponent_value;
    if (nonzero != std::string_view::npos) {
      // "1e400" has one integer digit, so the magnitude is 400 + 1 = 401 and the number is
      // refused.
      magnitude += static_cast<long long>(whole.size() - nonzero);
    } else if (whole.size() < text.size() && text[whole.size()] == '.') {
      const std::string_view fraction = text.substr(whole.size() + 1);
      // "0.001e-400" has two leading zeros in the fraction, so the magnitude is -400 - 2 = -402
      // and the number reads as zero. The min covers a fraction in which find_first_not_of finds
      // nothing.
      magnitude -= static_cast<long long>(std::min(fraction.find_first_not_of('0'), fraction.size()));
    }
    if (magnitude <= 0) {
      n.f = negative ? -0.0 : 0.0;
    } else {
      syntax("number out of range");
    }
  } else if (ec != std::errc() || ptr != e) {
    syntax("invalid number");
  }
  return n;
}

void TextReader::read_null() {
  if (size_ - index_ >= 4 && std::memcmp(data_ + index_, "null", 4) == 0) {
    index_ += 4;
    return;
  }
  // Reached only when the four bytes are not "null", so this walk ends in a throw. It finds the
  // exact byte of the fault: "nul" is an early end, "nux" stops after the 'x'.
  ++index_;
  for (const char* rest = "ull"; *rest; ++rest) {
    if (index_ == size_) syntax("EOF while parsing a value");
    if (data_[index_++] != *rest) syntax("expected ident");
  }
}

bool TextReader::read_bool() {
  // Anything but 't' is taken as the start of "false", so the caller must have checked the first
  // byte.
  bool value = data_[index_] == 't';
  const char* rest = value ? "rue" : "alse";
  ++index_;
  for (; *rest; ++rest) {
    if (index_ == size_) syntax("EOF while parsing a value");
    if (data_[index_++] != *rest) syntax("expected ident");
  }
  return value;
}

void TextReader::read_colon() {
  auto b = peek_ws();
  if (!b) peek_syntax("EOF while parsing an object");
  if (*b != ':') peek_syntax("expected `:`");
  ++index_;
}

namespace {

// The wording of an object's or an array's faults.
struct Container {
  // Besides the closing bracket, the wording kept here is all that differs between the two walks.
  char close;
  std::string_view eof;
  std::string_view expected;  // at neither a comma nor the end
};
constexpr Container kObject{'}', "EOF while parsing an object", "expected `,` or `}`"};
constexpr Container kArray{']', "EOF while parsing a list", "expected `,` or `]`"};

// False at the container's end (not consumed); else the next member or element stands next.
// Inlined: the member and element walks are the reader's hot path.
[[gnu::always_inline]] inline bool next_item(TextReader& r, bool& first, const Container& c) {
  auto b = r.peek_ws();
  if (!b) r.peek_syntax(c.eof);
  // Tested before the comma so that an empty container ends at once.
  if (*b == c.close) return false;
  // A comma before the first item is not consumed. In "[,1]" the walk returns true with the comma
  // next, and the value reader then refuses it; in an object next_key does so for want of a quote.
  if (*b == ',' && !first) {
    r.eat();
    b = r.peek_ws();
  } else if (!first) {
    r.peek_syntax(c.expected);
  }
  first = false;
  if (!b) r.peek_syntax("EOF while parsing a value");
  // Only a comma can lead here with the closing bracket next, as in "[1,]".
  if (*b == c.close) r.peek_syntax("trailing comma");
  return true;
}

// After a walk that returned false, the closing bracket is next and is simply consumed. The
// remaining branches choose the message for a caller that stops with items still unread.
[[gnu::always_inline]] inline void end_container(TextReader& r, const Container& c) {
  auto b = r.peek_ws();
  if (!b) r.peek_syntax(c.eof);
  if (*b == c.close) {
    r.eat();
    return;
  }
  if (*b == ',') {
    r.eat();
    auto after = r.peek_ws();
    if (after && *after == c.close) r.peek_syntax("trailing comma");
  }
  r.peek_syntax("trailing characters");
}

}  // namespace

// Leaves the colon unread: the caller must call read_colon before reading the value.
bool TextReader::next_key(bool& first, std::string_view& key) {
  if (!next_item(*this, first, kObject)) return false;
  if (data_[index_] != '"') peek_syntax("key must be a string");
  ++index_;
  key = read_string_body();
  return true;
}

bool TextReader::next_element(bool& first) {
  return next_item(*this, first, kArray);
}

void TextReader::end_object() {
  end_container(*this, kObject);
}

void TextReader::end_array() {
  end_container(*this, kArray);
}

void TextReader::finish() {
  if (peek_ws()) peek_syntax("trailing characters");
}

// Scalars are read in full, so a malformed one throws its own syntax fault instead of being
// described. Arrays and objects are only named, and their bracket stays unread.
std::string TextReader::describe_next() {
  auto b = peek_ws();
  if (!b) eof_value();
  switch (*b) {
    case 'n':
      read_null();
      return "null";
    case 't':
    case 'f':
      return describe_bool(read_bool());
    case '"': {
      ++index_;
      return describe_string(read_string_body());
    }
    case '[':
      return "sequence";
    case '{':
      return "map";
    default:
      if (*b == '-' || is_digit(*b)) return describe_number(read_number());
      peek_syntax("expected value");
  }
}

void TextReader::invalid_type(std::string_view expected) {
  // Must run before data_error, because it moves index_ past a scalar and the fault is reported
  // there.
  std::string found = describe_next();
  data_error("invalid type: " + found + ", expected " + std::string(expected));
}

// Each round reads one scalar or opening bracket, then closes what ends there and moves to the
// next value. `frame` is the container around the current position; it is off the stack while the
// gap between values is handled and pushed back before the next value. Open containers live in the
// vector, so deep nesting uses heap memory rather than call stack and leaves remaining_depth_
// alone.
void TextReader::skip_value() {
  std::vector<char> stack;
  for (;;) {
    auto b = peek_ws();
    if (!b) eof_value();
    char frame = 0;
    switch (*b) {
      case 'n':
        read_null();
        break;
      case 't':
      case 'f':
        read_bool();
        break;
      case '"':
        ++index_;
        skip_string_body();
        break;
      case '[':
      case '{':
        frame = static_cast<char>(*b);
        ++index_;
        break;
      default:
        if (*b == '-' || is_digit(*b)) {
          read_number();
          break;
        }
        peek_syntax("expected value");
    }
    bool accept_comma;
    if (frame != 0) {
      // Directly after an opening bracket either the end or a first item may come, but no comma.
      accept_comma = false;
    } else {
      if (stack.empty()) return;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // Close every container that ends here; stop when the next value is due.
    for (;;) {
      auto c = peek_ws();
      const Container& container = frame == '[' ? kArray : kObject;
      if (!c) peek_syntax(container.eof);
      if (*c == ',' && accept_comma) {
        ++index_;
        // Does not look for a closing bracket after the comma, so "[1,]" is refused in the next
        // round as "expected value".
        break;
      }
      if (*c == container.close) {
        ++index_;
        // The outermost container has just closed, so the value is complete.
        if (stack.empty()) return;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (accept_comma) peek_syntax(container.expected);
      break;
    }
    if (frame == '{') {
      auto c = peek_ws();
      if (!c) peek_syntax(kObject.eof);
      if (*c != '"') peek_syntax("key must be a string");
      ++index_;
      skip_string_body();
      read_colon();
    }
    stack.push_back(frame);
  }
}

// Skipped strings are still checked for escapes and UTF-8, and may overwrite scratch_, so a key
// view must not be used after skip_value.
void TextReader::skip_string_body() {
  (void)read_string_body();
}

Value TextReader::read_value() {
  return read_value_inner();
}

Value TextReader::read_value_inner() {
  auto b = peek_ws();
  if (!b) eof_value();
  switch (*b) {
    case 'n':
      read_null();
      return Value(nullptr);
    case 't':
    case 'f':
      return Value(read_bool());
    case '"': {
      ++index_;
      return Value(std::string(read_string_body()));
    }
    case '[': {
      // Called before the bracket is consumed, so that the recursion fault points at the bracket
      // itself.
      enter();
      ++index_;
      Value array = Value::array();
      bool first = true;
      while (next_element(first)) array.push_back(read_value_inner());
      leave();
      end_array();
      return array;
    }
    case '{': {
      enter();
      ++index_;
      Value object = Value::object();
      auto& members = object.get_ref<Value::object_t&>();
      bool first = true;
      std::string_view key;
      while (next_key(first, key)) {
        // The key may be a view into scratch_, which reading the value can overwrite, so it is
        // copied first.
        std::string owned(key);
        read_colon();
        Value v = read_value_inner();
        // A repeated key replaces the earlier value: {"a":1,"a":2} keeps 2.
        members.insert_or_assign(std::move(owned), std::move(v));
      }
      leave();
      end_object();
      return object;
    }
    default:
      break;
  }
  if (*b == '-' || is_digit(*b)) {
    Number n = read_number();
    switch (n.kind) {
      case Number::Kind::Unsigned:
        return Value(n.u);
      case Number::Kind::Signed:
        return Value(n.i);
      case Number::Kind::Float:
        return Value(n.f);
    }
  }
  peek_syntax("expected value");
}

}  // namespace kiv::json
