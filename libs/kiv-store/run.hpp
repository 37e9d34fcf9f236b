#pragma once
// Runs a store function on a pooled connection off the event threads and gives its result, a failure
// to get a connection included, as one StoreResult:
//
//   auto owner = co_await store::run(db, [&](pqxx::connection& c) { return store::ensure_owner_user(c, name); });

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <pqxx/connection>

#include "kiv-store/error.hpp"
#include "pg/executor.hpp"

namespace kiv::store {

template <class Fn>
auto run(pg::Executor& db, Fn fn) -> boost::asio::awaitable<std::remove_cvref_t<std::invoke_result_t<Fn&, pqxx::connection&>>> {
  using Out = std::remove_cvref_t<std::invoke_result_t<Fn&, pqxx::connection&>>;
  auto out = co_await db.run(std::move(fn));
  if (!out) co_return Out(std::unexpect, StoreError::from_database(std::move(out.error())));
  co_return std::move(*out);
}

}  // namespace kiv::store
