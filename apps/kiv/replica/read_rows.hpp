#pragma once
// Reading every row of a prepared and bound statement through a row mapping: the first row that fails
// (or a failing step) fails the whole read with the read's context message. The answer of an
// existence query, the first row of a query, a statement run for its writes, and the count of a table
// of reasons.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
    if constexpr (std::is_same_v<std::decay_t<decltype(row.error())>, core::Error>) {
      if (!row) return core::fail(std::move(row.error()));  // the mapping's own failure, as it stands
    } else {
      if (!row) return core::fail(db_error(std::string(context), row.error()));
    }
    out.push_back(std::move(*row));
  }
  return out;
}

// Every row of a query with its parameters bound, from the connection's statement cache, as read_rows
// reads them; a failing prepare or bind is the database error alone.
template <class T, class Read, class... Args>
core::Result<std::vector<T>> query_rows(sqlite::Connection& db, std::string_view sql,
                                        std::string_view context, Read read, const Args&... args) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return core::fail(db_error(stmt.error()));
  if (auto bound = (*stmt)->bind_all(args...); !bound) return core::fail(db_error(bound.error()));
  return read_rows<T>(**stmt, context, read);
}

// The first row of a query with its parameters bound, through a row mapping, from the connection's
// statement cache; none when there is no row. A failing prepare is the database error alone, anything
// later carries `context` (none when empty).
template <class T, class Read, class... Args>
core::Result<std::optional<T>> read_first_row(sqlite::Connection& db, std::string_view sql,
                                              std::string_view context, Read read, const Args&... args) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return core::fail(db_error(stmt.error()));
  auto& q = **stmt;
  if (auto bound = q.bind_all(args...); !bound)
    return core::fail(db_error(std::string(context), bound.error()));
  auto step = q.step();
  if (!step) return core::fail(db_error(std::string(context), step.error()));
  if (*step == sqlite::Step::Done) return std::optional<T>{};
  auto row = read(q);
  if (!row) return core::fail(db_error(std::string(context), row.error()));
  return std::optional<T>(std::move(*row));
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

// Runs one statement with its parameters bound; a failure is the database error under `context`
// (none when empty).
template <class... Args>
core::Status run_statement(sqlite::Connection& db, std::string_view context, std::string_view sql,
                           const Args&... args) {
  auto done = db.execute(sql, args...);
  if (!done) return core::fail(db_error(std::string(context), done.error()));
  return {};
}

// Rows noted with a reason: how many, and the reason of the one noted last.
struct ReasonCount {
  std::int64_t count = 0;
  std::optional<std::string> last_reason;
};

// The count `count_sql` gives and, when it is not 0, the reason `last_sql` gives.
inline core::Result<ReasonCount> read_reason_count(sqlite::Connection& db, std::string_view count_sql,
                                                   std::string_view last_sql) {
  ReasonCount out;
  auto count = query_value<std::int64_t>(db, count_sql);
  if (!count) return core::fail(std::move(count.error()));
  out.count = *count;
  if (out.count == 0) return out;
  auto reason = query_value<std::string>(db, last_sql);
  if (!reason) return core::fail(std::move(reason.error()));
  out.last_reason = std::move(*reason);
  return out;
}

}  // namespace kiv::replica
