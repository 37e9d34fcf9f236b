#include "kiv-store/health.hpp"

#include <pqxx/pqxx>

namespace kiv::store {

Outcome<void> probe_database(pqxx::transaction_base& tx) {
  try {
    tx.exec("SELECT 1");
    return {};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

}  // namespace kiv::store
