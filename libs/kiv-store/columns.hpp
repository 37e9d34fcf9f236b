#pragma once
// Reading and binding the column types of the centre's tables with libpqxx. Only the store's own
// sources include this (it pulls in libpqxx).

#include <cstdint>
#include <expected>
#include <optional>
#include <pqxx/pqxx>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
std::optional<std::string> read_optional_text(const pqxx::field& f);
core::UtcTime read_time(const pqxx::field& f);
std::optional<core::UtcTime> read_optional_time(const pqxx::field& f);
std::vector<std::uint8_t> read_bytes(const pqxx::field& f);
json::Value read_json(const pqxx::field& f);

// Parameters: a uuid as its text, bytes as a binary parameter, a time as RFC 3339 text.
inline std::string uuid_param(const core::Uuid& id) {
  return id.to_string();
}
pqxx::binarystring bytes_param(std::span<const std::uint8_t> bytes);
inline std::string time_param(const core::UtcTime& t) {
  return core::rfc3339_z(t);
}

}  // namespace kiv::store
