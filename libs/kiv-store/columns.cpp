/*
 * Converts the text of database fields into typed values, and bytes into a binary parameter. A
 * reader first deals with NULL, as an error or as none, and then parses. Every failure goes
 * through bad_column, which throws, so the code after a check can use the parsed value directly.
 */
#include "kiv-store/columns.hpp"

#include <fmt/format.h>

#include <charconv>

#include "json/api.hpp"
#include "kiv-sync/column_text.hpp"

namespace kiv::store {

void bad_column(const pqxx::field& f, std::string_view why) {
  throw ColumnError(fmt::format("column {}: {}", f.name(), why));
}

namespace {

// A view into the result's own memory: it must not outlive the result.
std::string_view text_of(const pqxx::field& f) {
  return {f.c_str(), f.size()};
}

// libpqxx gives a NULL field an empty text, so without this check NULL would pass for an empty
// string.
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

core::UtcTime read_time(const pqxx::field& f) {
  require_value(f);
  auto t = sync::parse_timestamptz(text_of(f));
  if (!t) bad_column(f, t.error());
  return *t;
}

std::vector<std::uint8_t> read_bytes(const pqxx::field& f) {
  require_value(f);
  // Decodes the bytea text into a buffer of its own, which is then copied out.
  pqxx::binarystring b(f);
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

json::Value read_json(const pqxx::field& f) {
  require_value(f);
  auto v = json::parse_value(text_of(f));
  if (!v) bad_column(f, v.error().text());
  return std::move(*v);
}

std::optional<std::vector<double>> read_optional_double_array(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  std::string_view text(f.c_str(), f.size());
  // The return type only lets callers write `return bad()`; the call itself throws.
  auto bad = [&]() -> std::optional<std::vector<double>> { bad_column(f, "not an array of numbers"); };
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return bad();
  text = text.substr(1, text.size() - 2);
  std::vector<double> out;
  // For "{1.5,2}" the braces are already gone: the first pass reads 1.5 and leaves "2", the second
  // finds no comma, reads 2 and stops. "{}" skips the loop and gives an empty vector.
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    double v = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    // The whole item must be consumed, so a NULL element or a nested array is refused and not read
    // in part.
    if (ec != std::errc{} || end != item.data() + item.size()) return bad();
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

pqxx::binarystring bytes_param(std::span<const std::uint8_t> bytes) {
  return pqxx::binarystring(bytes.data(), bytes.size());
}

}  // namespace kiv::store
