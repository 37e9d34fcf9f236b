#include "json/value.hpp"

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
    bool an = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    bool bn = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (an != bn) return false;
    if (an) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!deep_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto& ao = a.get_ref<const Value::object_t&>();
    const auto& bo = b.get_ref<const Value::object_t&>();
    if (ao.size() != bo.size()) return false;
    for (auto ia = ao.begin(), ib = bo.begin(); ia != ao.end(); ++ia, ++ib) {
      if (ia->first != ib->first || !deep_equal(ia->second, ib->second)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace kiv::json
