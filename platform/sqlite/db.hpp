#pragma once
// The SQLite layer in one include: connections, statements, errors and transaction guards.

#include "sqlite/connection.hpp"
#include "sqlite/error.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
