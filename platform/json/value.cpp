/*
 * Compares two values recursively: number pairs are settled first by their own rules, then
 * differing types are unequal, and containers are compared pairwise through the same function.
 */
#include "json/value.hpp"

#include <algorithm>

namespace kiv::json {

bool deep_equal(const Value& a, const Value& b) {
  auto number_class = [](const Value& v) {
    if (v.is_number_float()) return 2;
    if (v.is_number_integer()) return 1;  // signed and unsigned integers compare by value
    return 0;
  };
  if (a.is_number() && b.is_number()) {
    int ca = number_class(a), cb = number_class(b);
    if (ca != cb) return false;
    if (ca == 2) return a.get<double>() == b.get<double>();
    // Signs are settled before the unsigned comparison, where -1 would otherwise convert to
    // 18446744073709551615 and equal that number.
    bool an = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    bool bn = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (an != bn) return false;
    if (an) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  // Containers are walked here because the library's own == would accept 1 and 1.0 as equal inside
  // them.
  if (a.is_array()) {
    return std::ranges::equal(a.get_ref<const Value::array_t&>(), b.get_ref<const Value::array_t&>(),
                              deep_equal);
  }
  if (a.is_object()) {
    return std::ranges::equal(
        a.get_ref<const Value::object_t&>(), b.get_ref<const Value::object_t&>(),
        [](const auto& x, const auto& y) { return x.first == y.first && deep_equal(x.second, y.second); });
  }
  return a == b;
}

}  // namespace kiv::json
