#include "kiv-store/error.hpp"

#include <vector>

namespace kiv::store {

std::string StoreError::text() const {
  return database.joined();
}

core::Error StoreError::to_error() const {
  std::vector<std::string> chain{database.message};
  chain.insert(chain.end(), database.causes.begin(), database.causes.end());
  core::Error out(chain.back());
  for (std::size_t i = chain.size() - 1; i-- > 0;) out.context(chain[i]);
  return out;
}

core::ErrorKind map_store_error(const StoreError& error) {
  if (error.is_unique_violation()) return core::ErrorKind::conflict("record already exists");
  return core::ErrorKind::storage(error.text());
}

StoreError current_database_error() {
  return StoreError::from_database(pg::current_exception_error());
}

}  // namespace kiv::store
