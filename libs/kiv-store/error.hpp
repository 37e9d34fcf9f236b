#pragma once
// The failure of the centre's database itself: an error of the PostgreSQL client or server, or of the
// embedded migrations. Its text is the wrapped error's, with nothing added. A store's own refusal is no
// StoreError: it is the shared error value (see kiv-store/outcome.hpp).

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "kiv-core/error.hpp"
#include "pg/error.hpp"
#include "pg/transaction.hpp"

namespace kiv::store {

struct StoreError {
  enum class Source : std::uint8_t {
    Database,  // the PostgreSQL client or server (with its SQLSTATE when the server reported one)
    Migrate,   // the embedded migrations
  };

  Source source = Source::Database;
  pg::Error database;

  static StoreError from_database(pg::Error e) { return {Source::Database, std::move(e)}; }
  static StoreError from_migration(pg::Error e) { return {Source::Migrate, std::move(e)}; }

  // The database messages joined by ": ".
  std::string text() const;
  // A unique-key violation reported by the server (SQLSTATE 23505).
  bool is_unique_violation() const { return source == Source::Database && database.is_unique_violation(); }
  // A deadlock or serialisation failure: the whole transaction is to be run again.
  bool is_transaction_rollback() const {
    return source == Source::Database && pg::is_transaction_rollback(database);
  }
  // The database could not do the work, whatever was written: a lost connection, a full disk, a failing
  // trigger, a deadlock, the server's own fault. A data exception (SQLSTATE class 22) or a violated
  // constraint (class 23) comes of what was written instead.
  bool is_database_fault() const {
    if (source != Source::Database) return false;
    return !database.sqlstate.starts_with("22") && !database.sqlstate.starts_with("23");
  }
  // The same error as a message chain.
  core::Error to_error() const;
};

// Turns the exception being handled into a Database error; call only inside a catch block.
StoreError current_database_error();

// Runs a store call's statements: whatever they throw comes back as the Database error it stands for.
template <class Fn>
std::invoke_result_t<Fn&> catch_database_errors(Fn&& statements) {
  try {
    return statements();
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

// A store error as the shared error value: a unique-key violation as Conflict "record already exists",
// anything else Storage with the error's text.
core::ErrorKind map_store_error(const StoreError& error);

}  // namespace kiv::store
