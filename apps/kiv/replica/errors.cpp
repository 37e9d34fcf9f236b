/*
 * Turns a database error's display text into a core error whose store-fault mark stops
 * apply_remote_events from keeping the event as unfit.
 */
#include "replica/errors.hpp"

#include <utility>

namespace kiv::replica {

core::Error db_error(const sqlite::Error& error) {
  core::Error out(error.display());
  out.mark_store_fault();
  return out;
}

core::Error db_error(std::string context, const sqlite::Error& error) {
  if (context.empty()) return db_error(error);
  return db_error(error).context(std::move(context));
}

}  // namespace kiv::replica
