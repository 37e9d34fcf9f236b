#pragma once
// Records built on a base record: the table names the record's own members and splices in the base's
// table where it stands, so the members the two share are declared and described once.
//
//   struct Entry : Fields { Uuid id; };
//   constexpr auto describe(json::tag<Entry>) {
//     auto id = json::required("id", &Entry::id);
//     return json::extended_record<Entry>("Entry", id, describe(json::tag<Fields>{}));
//   }

#include <string_view>
#include <tuple>
#include <type_traits>

#include "json/record.hpp"

namespace kiv::json {

namespace detail {

template <class T, class B, class M>
constexpr std::tuple<FieldDesc<T, M>> fields_as(const FieldDesc<B, M>& f) {
  static_assert(std::is_base_of_v<B, T>, "a member belongs to the record or to one of its bases");
  return {FieldDesc<T, M>{f.key, f.member, f.presence, f.skip_none}};
}

template <class T, class B, class... F>
constexpr auto fields_as(const RecordDesc<B, F...>& base) {
  return std::apply([](const auto&... f) { return std::tuple_cat(fields_as<T>(f)...); }, base.fields);
}

template <class T, class... F>
constexpr RecordDesc<T, F...> record_of(std::string_view name, std::tuple<F...> fields) {
  return {name, fields};
}

}  // namespace detail

// Each part is a member's description or a base record's whole table.
template <class T, class... P>
constexpr auto extended_record(std::string_view name, P... parts) {
  return detail::record_of<T>(name, std::tuple_cat(detail::fields_as<T>(parts)...));
}

}  // namespace kiv::json
