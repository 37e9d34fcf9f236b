#pragma once
// How the replica store turns the database library's errors into the error values it returns.

#include <string>

#include "kiv-core/error.hpp"
#include "sqlite/error.hpp"

namespace kiv::replica {

// The database library's error alone, without a message of the store; a fault of the database itself
// (sqlite::Error::is_fault) is marked as a store fault.
core::Error db_error(const sqlite::Error& error);

// The database library's error as the cause under a context message (an empty one adds none).
core::Error db_error(std::string context, const sqlite::Error& error);

}  // namespace kiv::replica
