#include "kiv-store/error.hpp"

#include <vector>

namespace kiv::store {

namespace {

struct ClassCause {
  std::string_view sqlstate_class;
  FailureCause cause;
};

// Every class not named here is the database's.
constexpr ClassCause kCauses[] = {
    {"22", FailureCause::Written},   // data exception: a value the column cannot hold
    {"23", FailureCause::Written},   // integrity constraint violation
    {"54", FailureCause::Written},   // program limit exceeded: an index row, a tsvector too long
    {"08", FailureCause::Database},  // connection exception
    {"40", FailureCause::Database},  // transaction rollback (deadlock, serialisation) after the retries
    {"53", FailureCause::Database},  // insufficient resources: a full disk, out of memory
    {"57", FailureCause::Database},  // operator intervention: a cancelled statement, a shutdown
    {"58", FailureCause::Database},  // system error
    {"XX", FailureCause::Database},  // the server's internal error
};

}  // namespace

FailureCause failure_cause(std::string_view sqlstate) {
  if (sqlstate.size() != 5) return FailureCause::Database;
  for (const auto& entry : kCauses)
    if (sqlstate.starts_with(entry.sqlstate_class)) return entry.cause;
  return FailureCause::Database;
}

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

core::ErrorKind event_refusal(const StoreError& error) {
  return core::ErrorKind::invalid_input("event cannot be stored: " + error.text());
}

StoreError current_database_error() {
  return StoreError::from_database(pg::current_exception_error());
}

}  // namespace kiv::store
