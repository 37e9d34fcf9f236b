#include "replica/errors.hpp"

#include <utility>

namespace kiv::replica {

core::Error db_error(const sqlite::Error& error) {
  return core::Error(error.display());
}

core::Error db_error(std::string context, const sqlite::Error& error) {
  return core::Error(error.display()).context(std::move(context));
}

}  // namespace kiv::replica
