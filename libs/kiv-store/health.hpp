#pragma once
// The database probe of the health route.

#include "kiv-store/outcome.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

// Runs "SELECT 1".
Outcome<void> probe_database(pqxx::transaction_base& tx);

}  // namespace kiv::store
