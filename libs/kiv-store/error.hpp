#pragma once
// The error of the centre's table access: a database error, the shared error value raised by a store's
// own checks, or a migration error. Its text is the wrapped error's, with nothing added.

#include <expected>
#include <string>
#include <utility>

#include "kiv-core/error.hpp"
#include "pg/error.hpp"
#include "pg/transaction.hpp"

namespace kiv::store {

struct StoreError {
  enum class Source : std::uint8_t {
    Database,  // the PostgreSQL client or server (with its SQLSTATE when the server reported one)
    Kiv,       // a store's own check
    Migrate,   // the embedded migrations
  };

  Source source = Source::Database;
  pg::Error database;                             // Database and Migrate
  core::ErrorKind kiv{core::Kind::Internal, {}};  // Kiv

  static StoreError from_database(pg::Error e) { return {Source::Database, std::move(e), {}}; }
  static StoreError from_kind(core::ErrorKind k) { return {Source::Kiv, {}, std::move(k)}; }
  static StoreError from_migration(pg::Error e) { return {Source::Migrate, std::move(e), {}}; }

  // The wrapped error's text: the kind's display text, or the database messages joined by ": ".
  std::string text() const;
  // A unique-key violation reported by the server (SQLSTATE 23505).
  bool is_unique_violation() const { return source == Source::Database && database.is_unique_violation(); }
  // A deadlock or serialisation failure: the whole transaction is to be run again.
  bool is_transaction_rollback() const {
    return source == Source::Database && pg::is_transaction_rollback(database);
  }
  // The database could not do the work, whatever was written: a lost connection, a full disk, a failing
  // trigger, a deadlock, the server's own fault. A data exception (SQLSTATE class 22) or a violated
  // constraint (class 23) comes of what was written instead, and so does a store's own check.
  bool is_database_fault() const {
    if (source != Source::Database) return false;
    return !database.sqlstate.starts_with("22") && !database.sqlstate.starts_with("23");
  }
  // The same error as a message chain (the kind kept for Kiv).
  core::Error to_error() const;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;
using StoreStatus = std::expected<void, StoreError>;

// Turns the exception being handled into a Database error; call only inside a catch block.
StoreError current_database_error();

// A store error as the shared error value: a store's own kind unchanged, a unique-key violation as
// Conflict "record already exists", anything else Storage with the error's text.
core::ErrorKind map_store_error(const StoreError& error);

}  // namespace kiv::store

template <>
struct kiv::pg::TransactionError<kiv::store::StoreError> {
  static kiv::store::StoreError from(Error e) { return kiv::store::StoreError::from_database(std::move(e)); }
  static bool retry(const kiv::store::StoreError& e) { return e.is_transaction_rollback(); }
};
