#pragma once
// The result of every store call a route or a live session makes: its value, or the failure that
// ends it. A store failure rolls the call's transaction back; a refusal by the call's own rules keeps
// what came before it (the transaction commits); NoSession is a bearer token that no live session has.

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
  // For the log: the store error's text, the refusal's display text.
  std::string text() const;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// A store error of the sync engine's own work as the shared error value, as the sync routes answer it.
template <class T>
Outcome<T> as_sync_outcome(Outcome<T> out) {
  if (!out)
    if (const auto* e = out.error().store_error()) return std::unexpected(Failure(map_store_error(*e)));
  return out;
}

}  // namespace kiv::store

template <>
struct kiv::pg::TransactionError<kiv::store::Failure> {
  static kiv::store::Failure from(Error e) { return kiv::store::StoreError::from_database(std::move(e)); }
  static bool retry(const kiv::store::Failure& f) {
    const auto* e = f.store_error();
    return e && e->is_transaction_rollback();
  }
  static bool keep(const kiv::store::Failure& f) { return f.store_error() == nullptr; }
};
