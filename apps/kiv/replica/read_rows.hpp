#pragma once
// Reading every row of a prepared and bound statement through a row mapping: the first row that fails
// (or a failing step) fails the whole read with the read's context message. And the answer of an
// existence query.

#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error.hpp"
#include "replica/errors.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"

namespace kiv::replica {

template <class T, class Read>
core::Result<std::vector<T>> read_rows(sqlite::Statement& stmt, std::string_view context, Read read) {
  std::vector<T> out;
  while (true) {
    auto step = stmt.step();
    if (!step) return core::fail(db_error(std::string(context), step.error()));
    if (*step == sqlite::Step::Done) break;
    auto row = read(stmt);
    if (!row) return core::fail(db_error(std::string(context), row.error()));
    out.push_back(std::move(*row));
  }
  return out;
}

// The one-row, one-column answer of a query with its parameters bound ("SELECT EXISTS(...)" as bool, a
// count as std::int64_t), from the connection's statement cache.
template <class T, class... Args>
core::Result<T> query_value(sqlite::Connection& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return core::fail(db_error(stmt.error()));
  auto& q = **stmt;
  if (auto bound = q.bind_all(args...); !bound) return core::fail(db_error(bound.error()));
  if (auto row = q.expect_row(); !row) return core::fail(db_error(row.error()));
  auto value = q.get<T>(0);
  if (!value) return core::fail(db_error(value.error()));
  return *value;
}

}  // namespace kiv::replica
