#pragma once
// The database probe of the health route.

#include "kiv-store/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

// Runs "SELECT 1".
StoreStatus probe_database(pqxx::transaction_base& tx);

}  // namespace kiv::store
