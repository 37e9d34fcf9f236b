/*
 * Compares two generic values recursively, taking numbers by kind and value and containers item by
 * item.
 */
#include "json/value.hpp"

#include <algorithm>

#include "json/codec.hpp"

namespace kiv::json {

bool deep_equal(const Value& a, const Value& b) {
  // Must precede the type test, which would separate a signed 5 from an unsigned 5.
  if (a.is_number() && b.is_number()) {
    // Signed and unsigned integers compare by value.
    const Number x = number_of(a), y = number_of(b);
    return x.kind == y.kind && x.u == y.u && x.i == y.i && x.f == y.f;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    return std::ranges::equal(a.get_ref<const Value::array_t&>(), b.get_ref<const Value::array_t&>(),
                              deep_equal);
  }
  if (a.is_object()) {
    // Both maps are sorted by key, so walking them in step pairs equal keys.
    return std::ranges::equal(
        a.get_ref<const Value::object_t&>(), b.get_ref<const Value::object_t&>(),
        [](const auto& x, const auto& y) { return x.first == y.first && deep_equal(x.second, y.second); });
  }
  return a == b;
}

}  // namespace kiv::json
