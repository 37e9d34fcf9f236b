#include "kiv-store/pg_values.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>

namespace kiv::store {

std::string double_array_param(const std::vector<double>& values) {
  // The outer double braces are fmt's escape for single ones: 1.5 and 0.25 give "{1.5,0.25}", an
  // empty vector "{}".
  return fmt::format("{{{}}}", fmt::join(values, ","));
}

namespace {

// The settings of a statement run by itself, in the one implicit transaction of its round trip, whose
// end ends them.
std::vector<std::string> generic_settings(CommitWait wait) {
  std::vector<std::string> out{"SET LOCAL plan_cache_mode = force_generic_plan"};
  if (wait == CommitWait::None) out.emplace_back("SET LOCAL synchronous_commit = off");
  return out;
}

}  // namespace

pg::Call generic_call(const std::string& name, const std::string& sql,
                      std::initializer_list<std::string> literals, CommitWait wait) {
  pg::Call call{pg::Call::Prepared{name, sql}, generic_settings(wait)};
  call.statements.push_back(fmt::format("EXECUTE {}({})", name, fmt::join(literals, ", ")));
  return call;
}

std::string bytea_literal(std::span<const std::uint8_t> bytes) {
  // The backslash escaped, as E'' strings read it.
  return fmt::format("E'\\\\x{:02x}'::bytea", fmt::join(bytes, ""));
}

std::string text_literal(std::string_view text) {
  std::string out = "E'";
  for (char c : text) {
    // Doubling is the escape for both characters: it's becomes E'it''s'.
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
  // hashtext gives 32 bits, so two different texts can share a lock; they then only wait for each
  // other.
  tx.exec_params("SELECT pg_advisory_xact_lock($1::integer, hashtext($2::text))", space, text);
}

}  // namespace kiv::store
