#include "kiv-store/columns.hpp"

#include <fmt/format.h>

#include "json/api.hpp"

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
  auto t = parse_timestamptz(text_of(f));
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

std::expected<core::UtcTime, std::string> parse_timestamptz(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS[.f]+HH[:MM[:SS]]" becomes RFC 3339 with a full "+HH:MM" offset.
  auto bad = [&] { return std::unexpected(fmt::format("unexpected timestamp text \"{}\"", text)); };
  auto space = text.find(' ');
  if (space == std::string_view::npos) return bad();
  auto sign = text.find_first_of("+-", space);
  if (sign == std::string_view::npos) return bad();
  std::string_view offset = text.substr(sign + 1);
  std::string hours(offset.substr(0, 2));
  std::string minutes = "00";
  if (offset.size() >= 5 && offset[2] == ':') minutes = std::string(offset.substr(3, 2));
  if (offset.size() != 2 && offset.size() != 5 && offset.size() != 8) return bad();
  if (offset.size() == 8) {
    if (offset.substr(5) != ":00") return bad();  // second offsets only of historical local times
  }
  std::string rfc = std::string(text.substr(0, space)) + "T" +
                    std::string(text.substr(space + 1, sign - space - 1)) + text[sign] + hours + ":" +
                    minutes;
  auto t = core::parse_rfc3339(rfc);
  if (!t) return bad();
  return *t;
}

pqxx::binarystring bytes_param(std::span<const std::uint8_t> bytes) {
  return pqxx::binarystring(bytes.data(), bytes.size());
}

}  // namespace kiv::store
