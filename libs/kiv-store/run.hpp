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

}  // namespace kiv::store
