#pragma once
// Runs a store function off the event threads on a pooled connection, its result (a StoreResult) as it
// is, a failure to get a connection included:
//
//   auto pushed = co_await store::run(db, [&](pqxx::dbtransaction& tx) { return store::accept_push(tx, ...);
//   }); auto found = co_await store::read(db, [&](pqxx::transaction_base& tx) { return store::find_device(tx,
//   id); });
//
// run: one transaction (pg::with_transaction: committed when the function gives a value, rolled back
// when it fails, run again after a deadlock). read: each statement commits by itself, for work of one
// statement, which needs no transaction around it.

#include <boost/asio/awaitable.hpp>
#include <pqxx/connection>
#include <pqxx/nontransaction>
#include <type_traits>
#include <utility>

#include "kiv-store/error.hpp"
#include "kiv-store/identity.hpp"
#include "pg/executor.hpp"

namespace kiv::store {

template <class Fn>
auto run(pg::Executor& db, Fn fn) -> boost::asio::awaitable<pg::detail::transaction_result_t<Fn>> {
  co_return co_await db.run_in_transaction(std::move(fn));
}

template <class Fn>
auto read(pg::Executor& db, Fn fn)
    -> boost::asio::awaitable<std::remove_cvref_t<std::invoke_result_t<Fn&, pqxx::transaction_base&>>> {
  using Out = std::remove_cvref_t<std::invoke_result_t<Fn&, pqxx::transaction_base&>>;
  auto out = co_await db.run([&](pqxx::connection& c) -> Out {
    pqxx::nontransaction tx(c);
    return fn(tx);
  });
  if (!out) co_return Out(std::unexpect, StoreError::from_database(std::move(out.error())));
  co_return std::move(*out);
}

// A route's session check and its store call in one trip to a database thread: the session that the
// token hash stands for is looked up (a statement by itself), then, for a live one, fn(tx, session)
// runs in one transaction as run does. The lookup's
// failure, a failure to get a connection included, is the outer error; none when no live session has
// that hash.
template <class R>
struct ForSession {
  AuthSession session;
  R result;
};

namespace detail {

template <class Fn, class Tx>
using session_work_t = std::remove_cvref_t<std::invoke_result_t<Fn&, Tx&, const AuthSession&>>;

template <class Out, class Work>
auto for_session(pg::Executor& db, TokenHash hash, Work work)
    -> boost::asio::awaitable<StoreResult<std::optional<Out>>> {
  using Result = StoreResult<std::optional<Out>>;
  auto out = co_await db.run([&](pqxx::connection& c) -> Result {
    std::optional<AuthSession> session;
    {
      pqxx::nontransaction lookup(c);
      auto found = find_session_by_token_hash(lookup, hash);
      if (!found) return std::unexpected(std::move(found.error()));
      session = std::move(*found);
    }
    if (!session) return std::optional<Out>{};
    auto result = work(c, *session);
    return std::optional<Out>(Out{std::move(*session), std::move(result)});
  });
  if (!out) co_return Result(std::unexpect, StoreError::from_database(std::move(out.error())));
  co_return std::move(*out);
}

}  // namespace detail

template <class Fn>
auto run_for_session(pg::Executor& db, TokenHash hash, Fn fn) {
  using R = typename pg::detail::transaction_result<detail::session_work_t<Fn, pqxx::dbtransaction>>::type;
  return detail::for_session<ForSession<R>>(
      db, hash, [fn = std::move(fn)](pqxx::connection& c, const AuthSession& s) {
        return pg::with_transaction(c, [&](pqxx::dbtransaction& tx) { return fn(tx, s); });
      });
}

}  // namespace kiv::store
