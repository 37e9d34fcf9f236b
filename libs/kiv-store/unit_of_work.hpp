#pragma once
// Units of work of the content stores.
//
// in_transaction: one read-committed transaction around a store call on a connection, committed when
// the call succeeds and rolled back when it fails; a failure to begin or commit is a Database error.
//
//   auto out = store::in_transaction(conn, [&](pqxx::dbtransaction& tx) { return apply_file_event(tx, ...); });
//
// Savepoint: a store call's own savepoint inside the caller's transaction. libpqxx 6's subtransaction
// does not roll back after a failed parameterised statement, so the savepoint is kept by hand.

#include <string>
#include <type_traits>
#include <utility>

#include <pqxx/pqxx>

#include "kiv-store/error.hpp"

namespace kiv::store {

// Rolled back to (and dropped) unless released; the name is a fixed identifier, never outside input.
class Savepoint {
 public:
  Savepoint(pqxx::transaction_base& tx, std::string name) : tx_(tx), name_(std::move(name)) {
    tx_.exec("SAVEPOINT " + name_);
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    if (released_) return;
    try {
      tx_.exec("ROLLBACK TO SAVEPOINT " + name_);
      tx_.exec("RELEASE SAVEPOINT " + name_);
    } catch (...) {
      // The connection is gone; the caller's transaction fails on its next statement.
    }
  }
  // Keeps the work done since the savepoint in the caller's transaction.
  void release() {
    tx_.exec("RELEASE SAVEPOINT " + name_);
    released_ = true;
  }

 private:
  pqxx::transaction_base& tx_;
  std::string name_;
  bool released_ = false;
};

template <class Fn>
auto in_transaction(pqxx::connection& conn, Fn fn) -> std::invoke_result_t<Fn&, pqxx::dbtransaction&> {
  using Out = std::invoke_result_t<Fn&, pqxx::dbtransaction&>;
  try {
    pqxx::work tx(conn);
    Out out = fn(static_cast<pqxx::dbtransaction&>(tx));
    if (out) tx.commit();
    return out;
  } catch (...) {
    return Out(std::unexpect, current_database_error());
  }
}

}  // namespace kiv::store
