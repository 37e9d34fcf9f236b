#include "json/describe.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "json/codec.hpp"
#include "json/writer.hpp"

namespace kiv::json {

std::string describe_bool(bool b) {
  return b ? "boolean `true`" : "boolean `false`";
}

std::string debug_quote(std::string_view s) {
  std::string out;
  // Room for the two quotes and unescaped text; escapes make the string grow further.
  out.reserve(s.size() + 2);
  out.push_back('"');
  write_escaped(out, s, kDebugEscapes);
  out.push_back('"');
  return out;
}

std::string describe_string(std::string_view s) {
  return "string " + debug_quote(s);
}

std::string float_display(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e_pos = sci.find('e');
  std::string digits(sci.substr(0, e_pos));
  std::erase(digits, '.');
  int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // value = 0.d1d2d3... * 10^(exponent + 1)
  int point = exponent + 1;
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed:
      return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float:
      return fmt::format("floating point `{}`", float_display(n.f));
  }
  return {};
}

std::string describe_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "unit value";
    case Value::value_t::boolean:
      return describe_bool(v.get<bool>());
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer:
    case Value::value_t::number_float:
      return describe_number(number_of(v));
    case Value::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // The separator closes one backtick pair and opens the next; the format string supplies the
  // outermost two.
  return fmt::format("one of `{}`", fmt::join(names, "`, `"));
}

}  // namespace kiv::json
