#include "kiv-store/columns.hpp"

#include <fmt/format.h>

#include "json/api.hpp"
#include "kiv-sync/column_text.hpp"

namespace kiv::store {

void bad_column(const pqxx::field& f, std::string_view why) {
  throw ColumnError(fmt::format("column {}: {}", f.name(), why));
}

namespace {

std::string_view text_of(const pqxx::field& f) {
  return {f.c_str(), f.size()};
}

void require_value(const pqxx::field& f) {
  if (f.is_null()) bad_column(f, "unexpected NULL");
}

}  // namespace

core::Uuid read_uuid(const pqxx::field& f) {
  require_value(f);
  auto id = core::parse_uuid_text(text_of(f));
  if (!id) bad_column(f, id.error());
  return *id;
}

std::optional<core::Uuid> read_optional_uuid(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return read_uuid(f);
}

std::string_view read_text_view(const pqxx::field& f) {
  require_value(f);
  return text_of(f);
}

std::string read_text(const pqxx::field& f) {
  require_value(f);
  return std::string(text_of(f));
}

std::optional<std::string> read_optional_text(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return std::string(text_of(f));
}

core::UtcTime read_time(const pqxx::field& f) {
  require_value(f);
  auto t = sync::parse_timestamptz(text_of(f));
  if (!t) bad_column(f, t.error());
  return *t;
}

std::optional<core::UtcTime> read_optional_time(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return read_time(f);
}

std::vector<std::uint8_t> read_bytes(const pqxx::field& f) {
  require_value(f);
  pqxx::binarystring b(f);
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

json::Value read_json(const pqxx::field& f) {
  require_value(f);
  auto v = json::parse_value(text_of(f));
  if (!v) bad_column(f, v.error().text());
  return std::move(*v);
}

pqxx::binarystring bytes_param(std::span<const std::uint8_t> bytes) {
  return pqxx::binarystring(bytes.data(), bytes.size());
}

}  // namespace kiv::store
