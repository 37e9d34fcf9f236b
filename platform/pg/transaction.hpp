#pragma once
// The one way a PostgreSQL transaction is opened:
//
//   auto out = pg::with_transaction(conn, [&](pqxx::dbtransaction& tx) { return store_call(tx, ...); });
//
// One read-committed transaction, committed when the work gives a value (or an error value its
// TransactionError says to keep) and rolled back when it gives any other error value or throws. A deadlock or
// a serialisation failure (SQLSTATE class 40), thrown by the work, given as its error or met at the commit,
// rolls back and runs the work again from the start in a fresh transaction, at most kTransactionAttempts
// times in all: the work must leave nothing outside the database that a second run would repeat wrongly.
//
// The work may return a value, nothing, or a std::expected<T, E> whose E has a TransactionError
// (pg::Error has one; other layers add theirs).

#include <expected>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "pg/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::pg {

inline constexpr int kTransactionAttempts = 5;

// A deadlock or serialisation failure: the transaction was rolled back by the server and may be tried again.
bool is_transaction_rollback(const Error& e);

// How an error type takes a database error and tells whether the transaction may be tried again; an
// optional `static bool keep(const E&)` tells whether the work before such an error is committed.
template <class E>
struct TransactionError;

template <>
struct TransactionError<Error> {
  static Error from(Error e) { return e; }
  static bool retry(const Error& e) { return is_transaction_rollback(e); }
};

namespace detail {

template <class R>
struct transaction_result {
  using type = std::expected<R, Error>;
};
template <class T, class E>
struct transaction_result<std::expected<T, E>> {
  using type = std::expected<T, E>;
};

template <class Fn>
using transaction_result_t =
    typename transaction_result<std::remove_cvref_t<std::invoke_result_t<Fn&, pqxx::dbtransaction&>>>::type;

// fn(arg) as Out: nothing, a value, or Out itself; what it throws becomes Out's error.
template <class Out, class Fn, class Arg>
Out invoke_caught(Fn& fn, Arg& arg) {
  using R = std::remove_cvref_t<std::invoke_result_t<Fn&, Arg&>>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(fn, arg);
      return Out{};
    } else if constexpr (std::is_same_v<R, Out>) {
      return std::invoke(fn, arg);
    } else {
      return Out(std::in_place, std::invoke(fn, arg));
    }
  } catch (...) {
    return std::unexpected(TransactionError<typename Out::error_type>::from(current_exception_error()));
  }
}

enum class Step { Commit, Rollback, Retry };

template <class E>
bool kept(const E& e) {
  if constexpr (requires { TransactionError<E>::keep(e); })
    return TransactionError<E>::keep(e);
  else
    return false;
}

// Runs `attempt` in fresh transactions until it asks for no retry or the attempts are used up; gives
// the error of beginning or committing (after the last attempt), none otherwise.
std::optional<Error> transaction_loop(pqxx::connection& conn, int attempts,
                                      const std::function<Step(pqxx::dbtransaction&)>& attempt);

}  // namespace detail

template <class Fn>
auto with_transaction(pqxx::connection& conn, Fn&& fn) -> detail::transaction_result_t<Fn> {
  using Out = detail::transaction_result_t<Fn>;
  using E = typename Out::error_type;
  std::optional<Out> out;
  auto failed = detail::transaction_loop(conn, kTransactionAttempts, [&](pqxx::dbtransaction& tx) {
    out.reset();
    out.emplace(detail::invoke_caught<Out>(fn, tx));
    if (out->has_value() || detail::kept(out->error())) return detail::Step::Commit;
    return TransactionError<E>::retry(out->error()) ? detail::Step::Retry : detail::Step::Rollback;
  });
  if (failed) out.emplace(std::unexpect, TransactionError<E>::from(std::move(*failed)));
  return std::move(*out);
}

}  // namespace kiv::pg
