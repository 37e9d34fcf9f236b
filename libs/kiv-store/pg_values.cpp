#include "kiv-store/pg_values.hpp"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "kiv-store/columns.hpp"

namespace kiv::store {

std::string double_array_param(const std::vector<double>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    fmt::format_to(std::back_inserter(out), "{}", values[i]);
  }
  out += '}';
  return out;
}

std::optional<std::vector<double>> read_optional_double_array(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  std::string_view text(f.c_str(), f.size());
  auto bad = [&]() -> std::optional<std::vector<double>> {
    throw ColumnError(fmt::format("column {}: not an array of numbers", f.name()));
  };
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return bad();
  text = text.substr(1, text.size() - 2);
  std::vector<double> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    double v = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    if (ec != std::errc{} || end != item.data() + item.size()) return bad();
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

namespace {

// The settings of a statement run by itself, in the one implicit transaction of its round trip, whose
// end ends them.
std::vector<std::string> generic_settings(CommitWait wait) {
  std::vector<std::string> out{"SET LOCAL plan_cache_mode = force_generic_plan"};
  if (wait == CommitWait::None) out.emplace_back("SET LOCAL synchronous_commit = off");
  return out;
}

std::string execute_text(const std::string& name, std::initializer_list<std::string> literals) {
  std::string text = "EXECUTE " + name + "(";
  bool first = true;
  for (const auto& literal : literals) {
    if (!first) text += ", ";
    text += literal;
    first = false;
  }
  text += ')';
  return text;
}

}  // namespace

pg::Call generic_call(const std::string& name, const std::string& sql,
                      std::initializer_list<std::string> literals, CommitWait wait) {
  pg::Call call{pg::Call::Prepared{name, sql}, generic_settings(wait)};
  call.statements.push_back(execute_text(name, literals));
  return call;
}

std::string bytea_literal(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "E'\\\\x";  // the backslash escaped, as E'' strings read it
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  out += "'::bytea";
  return out;
}

std::string text_literal(std::string_view text) {
  std::string out = "E'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

pqxx::row exactly_one(const pqxx::result& rows, std::string_view what) {
  if (rows.empty()) throw std::runtime_error(fmt::format("{} returned no row", what));
  return rows[0];
}

void lock_entity(pqxx::transaction_base& tx, int space, const std::string& text) {
  tx.exec_params("SELECT pg_advisory_xact_lock($1::integer, hashtext($2::text))", space, text);
}

}  // namespace kiv::store
