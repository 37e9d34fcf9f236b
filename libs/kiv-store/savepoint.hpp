#pragma once
// A store call's own savepoint inside the caller's transaction (transactions are opened by
// pg::with_transaction alone). libpqxx 6's subtransaction does not roll back after a failed
// parameterised statement, so the savepoint is kept by hand.

#include <pqxx/pqxx>
#include <string>
#include <type_traits>
#include <utility>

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
      tx_.exec("ROLLBACK TO SAVEPOINT " + name_ + "; RELEASE SAVEPOINT " + name_);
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

// `statements` in a savepoint of their own: kept when they give a value, rolled back otherwise; what
// they throw comes back as the Database error it stands for.
template <class Fn>
std::invoke_result_t<Fn&> in_savepoint(pqxx::transaction_base& tx, const std::string& name, Fn&& statements) {
  return catch_database_errors([&]() -> std::invoke_result_t<Fn&> {
    Savepoint point(tx, name);
    auto out = statements();
    if (out) point.release();
    return out;
  });
}

}  // namespace kiv::store
