#pragma once
// Runs a store function off the event threads on a pooled connection; its result comes back as an
// Outcome, a failure to get a connection as a store error:
//
//   auto revoked = co_await store::run(db, [&](pqxx::dbtransaction& tx) {
//     return store::revoke_device(tx, ...);
//   });
//   auto found = co_await store::read(db, [&](pqxx::transaction_base& tx) {
//     return store::find_device(tx, id);
//   });
//
// run: one transaction (pg::with_transaction: committed when the function gives a value or a refusal,
// rolled back on a store error, run again after a deadlock). read: each statement commits by itself,
// for work of one statement, which needs no transaction around it.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <pqxx/connection>
#include <pqxx/nontransaction>
#include <type_traits>
#include <utility>

#include "kiv-store/outcome.hpp"
#include "pg/executor.hpp"

namespace kiv::store {

namespace detail {

template <class R>
struct outcome_of;
template <class T, class E>
struct outcome_of<std::expected<T, E>> {
  using type = Outcome<T>;
};
template <class R>
using outcome_of_t = typename outcome_of<std::remove_cvref_t<R>>::type;

}  // namespace detail

// A result of the store's statements as an Outcome.
template <class T, class E>
Outcome<T> as_outcome(std::expected<T, E>&& result) {
  if (!result) return std::unexpected(Failure(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

template <class Fn>
auto run(pg::Executor& db, Fn fn)
    -> boost::asio::awaitable<detail::outcome_of_t<pg::detail::transaction_result_t<Fn>>> {
  co_return as_outcome(co_await db.run_in_transaction(std::move(fn)));
}

template <class Fn>
auto read(pg::Executor& db, Fn fn)
    -> boost::asio::awaitable<detail::outcome_of_t<std::invoke_result_t<Fn&, pqxx::transaction_base&>>> {
  using Out = detail::outcome_of_t<std::invoke_result_t<Fn&, pqxx::transaction_base&>>;
  auto out = co_await db.run([&](pqxx::connection& c) -> Out {
    pqxx::nontransaction tx(c);
    return as_outcome(fn(tx));
  });
  if (!out) co_return Out(std::unexpect, StoreError::from_database(std::move(out.error())));
  co_return std::move(*out);
}

}  // namespace kiv::store
