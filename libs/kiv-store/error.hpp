#pragma once
// The failure of the centre's database itself: an error of the PostgreSQL client or server, or of the
// embedded migrations. Its text is the wrapped error's, with nothing added. A store's own refusal is no
// StoreError: it is the shared error value (see kiv-store/outcome.hpp).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kiv-core/error.hpp"
#include "pg/error.hpp"
#include "pg/transaction.hpp"

namespace kiv::store {

// What a failure of the database comes of, judged by its SQLSTATE's class alone (the table in
// error.cpp): what was written (22 data, 23 constraints, 54 program limits), or the database itself
// (08 connection, 40 rollback, 53 resources, 57 operator, 58 system, XX internal, and any other class,
// or no SQLSTATE at all: the client's own failure).
enum class FailureCause : std::uint8_t { Written, Database };
FailureCause failure_cause(std::string_view sqlstate);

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
  // The database could not do the work, whatever was written (FailureCause::Database): a lost
  // connection, a full disk, a failing trigger, a deadlock, the server's own fault.
  bool is_database_fault() const {
    return source == Source::Database && failure_cause(database.sqlstate) == FailureCause::Database;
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

// A store error that comes of what an event holds, as the refusal of that event: InvalidInput "event
// cannot be stored: {the database's message}".
core::ErrorKind event_refusal(const StoreError& error);

}  // namespace kiv::store
