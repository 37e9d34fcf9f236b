/*
 * Writes generic values and single scalars as JSON text, appending to a string the caller owns.
 * write_value recurses through containers and hands each scalar to its writer; to_text wraps it
 * for a fresh string. Floats go through shortest_digits and are then laid out by magnitude, with a
 * mark that keeps them floats when read back. indent_compact_text works on finished text instead
 * of values.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

namespace kiv::json {

namespace {

// Digits and decimal exponent of the shortest round-trip form: value = 0.DIGITS * 10^point.
template <class F>
void shortest_digits(F v, std::string& digits, int& point) {
  // Needs a finite value, whose scientific form has an 'e'. For 1234.5 that form is "1.2345e+03",
  // giving digits "12345" and point 4.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  // The sign is dropped because write_float has already written it.
  if (sci.front() == '-') sci.remove_prefix(1);
  auto e_pos = sci.find('e');
  digits.assign(sci.substr(0, e_pos));
  std::erase(digits, '.');
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  point = exponent + 1;
}

// Layout of the shortest form: plain decimals for moderate magnitudes, else d.ddde±x.
template <class F>
void write_float(std::string& out, F v, int max_plain) {
  // JSON has no form for NaN or the infinities.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // signbit also catches negative zero, which a test for v < 0 would miss, so it is written as
  // "-0.0".
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out += "0.0";
    return;
  }
  std::string digits;
  int kk = 0;
  shortest_digits(v, digits, kk);
  int length = static_cast<int>(digits.size());
  // Zeros needed between the last digit and the decimal point; negative when some digits belong
  // behind the point.
  int k = kk - length;
  // With max_plain 16, 1e15 has kk 16 and is written with 15 zeros and ".0"; 1e16 has kk 17 and
  // becomes "1e16".
  if (k >= 0 && kk <= max_plain) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_plain) {
    // 1234.5 has kk 4, so "1234" goes before the point and "5" after it.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk -4 and gets four zeros after the point; 0.000001 has kk -5 and becomes
    // "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void write_escaped(std::string& out, std::string_view s, const Escapes& escapes) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes without an escape are left to the current run, which is appended in one piece at the
    // next escape or at the end.
    if (escapes.size[c] == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out += escapes.of(c);
  }
  out.append(s.data() + run, s.size() - run);
}

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  write_escaped(out, s);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  // The longest 64-bit number takes 20 characters, so to_chars cannot run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void write_f64(std::string& out, double v) {
  write_float(out, v, 16);
}
// Stays in float so that the digits are the shortest for that type: 0.1f gives "0.1", while
// widening to double first would give a longer number.
void write_f32(std::string& out, float v) {
  write_float(out, v, 13);
}

void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_unsigned:
      write_u64(out, v.get<std::uint64_t>());
      return;
    case Value::value_t::number_integer:
      write_i64(out, v.get<std::int64_t>());
      return;
    case Value::value_t::number_float:
      write_f64(out, v.get<double>());
      return;
    case Value::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_ref<const Value::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k);
        out.push_back(':');
        write_value(out, e);
      }
      out.push_back('}');
      return;
    }
    default:
      out += "null";
      return;
  }
}

std::string to_text(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// Expects text without white space between tokens, since it copies such bytes as they are.
// {"a":[]} becomes three lines, with the member indented by two spaces.
std::string indent_compact_text(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  bool in_string = false;
  auto indent = [&] {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (in_string) {
      out.push_back(c);
      // Copies the escaped character along with its backslash, so an escaped quote does not end
      // the string.
      if (c == '\\' && i + 1 < compact.size()) {
        out.push_back(compact[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        // Keeps an empty container on one line and leaves depth unchanged.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
        } else {
          ++depth;
          indent();
        }
        break;
      case '}':
      case ']':
        // The guard keeps the unsigned depth from wrapping on an unmatched closing bracket.
        if (depth > 0) --depth;
        indent();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        indent();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace kiv::json
