#pragma once
// The error of the centre's table access: a database error, the shared error value raised by a store's
// own checks, or a migration error. Its text is the wrapped error's, with nothing added.

#include <expected>
#include <string>
#include <utility>

#include "kiv-core/error.hpp"
#include "pg/error.hpp"

namespace kiv::store {

struct StoreError {
  enum class Source : std::uint8_t {
    Database,  // the PostgreSQL client or server (with its SQLSTATE when the server reported one)
    Kiv,       // a store's own check
    Migrate,   // the embedded migrations
  };

  Source source = Source::Database;
  pg::Error database;  // Database and Migrate
  core::ErrorKind kiv{core::Kind::Internal, {}};  // Kiv

  static StoreError from_database(pg::Error e) { return {Source::Database, std::move(e), {}}; }
  static StoreError from_kind(core::ErrorKind k) { return {Source::Kiv, {}, std::move(k)}; }
  static StoreError from_migration(pg::Error e) { return {Source::Migrate, std::move(e), {}}; }

  // The wrapped error's text: the kind's display text, or the database messages joined by ": ".
  std::string text() const;
  // A unique-key violation reported by the server (SQLSTATE 23505).
  bool is_unique_violation() const { return source == Source::Database && database.is_unique_violation(); }
  // The same error as a message chain (the kind kept for Kiv).
  core::Error to_error() const;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;
using StoreStatus = std::expected<void, StoreError>;

// Turns the exception being handled into a Database error; call only inside a catch block.
StoreError current_database_error();

}  // namespace kiv::store
