#pragma once
// Runs a store function off the event threads on a pooled connection; a failure to get a connection
// comes back as a store error:
//
//   auto revoked = co_await store::run(db, [&](pqxx::dbtransaction& tx) {
//     return store::revoke_device(tx, ...);
//   });
//   auto found = co_await store::read(db, [&](pqxx::transaction_base& tx) {
//     return store::find_device(tx, id);
//   });
//
// run: one transaction (pg::with_transaction: committed when the function gives a value or a refusal,
// rolled back on a store error, run again after a deadlock). read: no transaction around the work, never
// run again: each statement commits by itself and sees the database as it is when that statement starts,
// so several statements (a high-water mark and the stop state; a cursor written, then the mark read)
// are not one snapshot. For work whose statements need not agree with each other.

#include <boost/asio/awaitable.hpp>
#include <pqxx/connection>
#include <pqxx/nontransaction>
#include <type_traits>
#include <utility>

#include "kiv-store/outcome.hpp"
#include "pg/executor.hpp"

namespace kiv::store {

template <class Fn>
auto run(pg::Executor& db, Fn fn) -> boost::asio::awaitable<pg::detail::transaction_result_t<Fn>> {
  static_assert(std::is_same_v<typename pg::detail::transaction_result_t<Fn>::error_type, Failure>,
                "a store function gives an Outcome");
  co_return co_await db.run_in_transaction(std::move(fn));
}

template <class Fn>
auto read(pg::Executor& db, Fn fn)
    -> boost::asio::awaitable<std::remove_cvref_t<std::invoke_result_t<Fn&, pqxx::transaction_base&>>> {
  using Out = std::remove_cvref_t<std::invoke_result_t<Fn&, pqxx::transaction_base&>>;
  static_assert(std::is_same_v<typename Out::error_type, Failure>, "a store function gives an Outcome");
  auto out = co_await db.run([&](pqxx::connection& c) -> Out {
    pqxx::nontransaction tx(c);
    return fn(tx);
  });
  if (!out) co_return Out(std::unexpect, StoreError::from_database(std::move(out.error())));
  co_return std::move(*out);
}

}  // namespace kiv::store
