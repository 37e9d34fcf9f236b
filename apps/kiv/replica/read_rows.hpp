#pragma once
// Reading every row of a prepared and bound statement through a row mapping: the first row that fails
// (or a failing step) fails the whole read with the read's context message.

#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error.hpp"
#include "replica/errors.hpp"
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

}  // namespace kiv::replica
