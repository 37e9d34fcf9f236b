/*
 * Runs a constant query that reads no table, so success shows only that the server answers.
 */
#include "kiv-store/health.hpp"

#include <pqxx/pqxx>

namespace kiv::store {

Outcome<void> probe_database(pqxx::transaction_base& tx) {
  return catch_database_errors([&]() -> Outcome<void> {
    tx.exec("SELECT 1");
    return {};
  });
}

}  // namespace kiv::store
