#pragma once
// How the replica store turns the database library's errors into the error values it returns.

#include <string>

#include "kiv-core/error.hpp"
#include "sqlite/error.hpp"

namespace kiv::replica {

// The database library's error alone, without a message of the store, marked as a store fault: whatever
// SQLite or its wrapper refuses (a busy file or a full disk, a missing table or column, a statement's
// misuse, a stored row its reader cannot read) is the replica's failure, never that of what was asked of
// it. A refusal of the content itself is the caller's own check, made before it reaches the database.
core::Error db_error(const sqlite::Error& error);

// The database library's error as the cause under a context message (an empty one adds none).
core::Error db_error(std::string context, const sqlite::Error& error);

}  // namespace kiv::replica
