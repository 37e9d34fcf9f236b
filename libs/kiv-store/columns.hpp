#pragma once
// Reading and binding the column types of the centre's tables with libpqxx. Only the store's own
// sources include this (it pulls in libpqxx).

#include <boost/pfr/core.hpp>
#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/codec.hpp"
#include "json/value.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::store {

// A column that does not hold what its type promises; thrown by the readers below and turned into a
// Database error by the store functions ("column {name}: {reason}").
struct ColumnError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws the ColumnError of a column whose value does not read: "column {name}: {why}".
[[noreturn]] void bad_column(const pqxx::field& f, std::string_view why);

core::Uuid read_uuid(const pqxx::field& f);
std::optional<core::Uuid> read_optional_uuid(const pqxx::field& f);
std::string read_text(const pqxx::field& f);
std::string_view read_text_view(const pqxx::field& f);  // valid while the field's result lives
core::UtcTime read_time(const pqxx::field& f);
std::vector<std::uint8_t> read_bytes(const pqxx::field& f);
json::Value read_json(const pqxx::field& f);
// A double precision[] column; NULL gives none.
std::optional<std::vector<double>> read_optional_double_array(const pqxx::field& f);

// A column into a member of its type by the readers above, NULL as none for an optional, any other
// type by libpqxx's own conversion.
template <class T>
void read_column(const pqxx::field& f, T& out) {
  if constexpr (std::is_same_v<T, std::optional<std::vector<double>>>) {
    out = read_optional_double_array(f);
  } else if constexpr (json::is_optional_v<T>) {
    if (f.is_null()) {
      out.reset();
    } else {
      read_column(f, out.emplace());
    }
  } else if constexpr (std::is_same_v<T, core::Uuid>) {
    out = read_uuid(f);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = read_text(f);
  } else if constexpr (std::is_same_v<T, core::UtcTime>) {
    out = read_time(f);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    out = read_bytes(f);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    out = read_json(f);
  } else {
    out = f.as<T>();
  }
}

// A row whose columns are the members of Row, in their order; a column that does not read throws
// ColumnError (a Database error in the stores).
template <class Row>
Row read_row(const pqxx::row& r) {
  Row out{};
  boost::pfr::for_each_field(out, [&](auto& member, std::size_t i) {
    read_column(r[static_cast<pqxx::row::size_type>(i)], member);
  });
  return out;
}

// Parameters: a uuid as its text, bytes as a binary parameter, a time as RFC 3339 text.
inline std::string uuid_param(const core::Uuid& id) {
  return id.to_string();
}
pqxx::binarystring bytes_param(std::span<const std::uint8_t> bytes);
inline std::string time_param(const core::UtcTime& t) {
  return core::rfc3339_z(t);
}

}  // namespace kiv::store
