#pragma once
// The result of every store function: its value, or the failure that ends it. A store error (the
// database failed) rolls the call's transaction back; a refusal by the call's own rules, the shared
// error value, keeps what came before it (the transaction commits); NoSession is a bearer token that no
// live session has.

#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "kiv-core/error.hpp"
#include "kiv-store/error.hpp"
#include "pg/transaction.hpp"

namespace kiv::store {

struct NoSession {};

struct Failure {
  std::variant<StoreError, core::ErrorKind, NoSession> reason;

  Failure(StoreError e) : reason(std::move(e)) {}
  Failure(core::ErrorKind k) : reason(std::move(k)) {}
  Failure(NoSession n) : reason(n) {}

  const StoreError* store_error() const { return std::get_if<StoreError>(&reason); }
  const core::ErrorKind* refusal() const { return std::get_if<core::ErrorKind>(&reason); }
  bool no_session() const { return std::holds_alternative<NoSession>(reason); }
  // A store error that runs the transaction again, or one of the database itself (StoreError).
  bool is_transaction_rollback() const { return store_error() && store_error()->is_transaction_rollback(); }
  bool is_database_fault() const { return store_error() && store_error()->is_database_fault(); }
  // For the log: the store error's text, the refusal's display text.
  std::string text() const;
  // As a message chain: the store error's, the refusal with its kind.
  core::Error to_error() const;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// The failure as the sync routes answer it: a store error as the shared error value (map_store_error),
// anything else as it is.
Failure as_refusal(Failure failure);

// A failure met while an event's rows were written, judged by its cause: a store error that comes of
// what was written becomes that event's refusal (event_refusal); a fault of the database and any
// refusal stay as they are.
Failure as_event_refusal(Failure failure);

}  // namespace kiv::store

template <>
struct kiv::pg::TransactionError<kiv::store::Failure> {
  static kiv::store::Failure from(Error e) { return kiv::store::StoreError::from_database(std::move(e)); }
  static bool retry(const kiv::store::Failure& f) { return f.is_transaction_rollback(); }
  static bool keep(const kiv::store::Failure& f) { return f.store_error() == nullptr; }
};
