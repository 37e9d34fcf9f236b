#pragma once
// How refusals name what they found ("integer `5`", "string \"x\"", "map") and what they expected.

#include <span>
#include <string>
#include <string_view>

#include "json/text_reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace kiv::json {

std::string describe_bool(bool b);
std::string describe_string(std::string_view s);
std::string describe_number(const Number& n);
// A value already read: null is "unit value" here, as values name it.
std::string describe_value(const Value& v);

// The debug escapes: \" \\ \n \r \t \0, other control bytes and DEL as \u{1f}.
inline constexpr Escapes kDebugEscapes(
    "\\u{", true, "}", true,
    {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\0', "\\0"}});

// The text in double quotes with the debug escapes.
std::string debug_quote(std::string_view s);
// A double in positional notation with at least one decimal ("1.0", "0.0000015").
std::string float_display(double f);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

}  // namespace kiv::json
