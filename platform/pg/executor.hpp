#pragma once
// Runs blocking database work on a small pool of threads of its own and resumes the awaiting
// coroutine on its own executor with the result, so the event threads never wait for a query.
//
//   auto rows = co_await executor.run([&](pqxx::connection& c) {
//     pqxx::nontransaction tx(c);
//     return tx.exec_params("SELECT ...", id).size();
//   });                                    // std::expected<std::size_t, pg::Error>
//
// The callable may return a value, nothing, or a std::expected<T, pg::Error>, which is passed on
// as it is. Exceptions it throws (libpqxx's included) come back as the Error.
//
// The callable runs on another thread while the coroutine is suspended: what it captures by
// reference must stay alive until the co_await returns, which it does in the coroutine's frame.
// Destroy the Executor before the io_contexts whose coroutines await it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "pg/call.hpp"
#include "pg/error.hpp"
#include "pg/pool.hpp"
#include "pg/pqxx_fwd.hpp"
#include "pg/transaction.hpp"

namespace kiv::pg {

namespace detail {

struct ExecutorState;

template <class R>
struct as_result {
  using type = std::expected<R, Error>;
};
template <class T>
struct as_result<std::expected<T, Error>> {
  using type = std::expected<T, Error>;
};

template <class Fn, class Arg>
using run_result_t = typename as_result<std::remove_cvref_t<std::invoke_result_t<Fn&, Arg&>>>::type;

}  // namespace detail

class Executor {
 public:
  // `threads` 0 means one per pool connection.
  explicit Executor(Pool pool, std::size_t threads = 0);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  // Waits for the work already handed in; coroutines awaiting it are resumed on their executors.
  ~Executor();

  // Runs fn(pqxx::connection&) with a pooled connection. A connection that does not come within
  // the pool's acquire time-out, counted from this call, fails the run.
  template <class Fn>
  boost::asio::awaitable<detail::run_result_t<Fn, pqxx::connection>> run(Fn fn) {
    using Out = detail::run_result_t<Fn, pqxx::connection>;
    std::optional<Out> out;
    co_await submit([&](pqxx::connection& conn) { out.emplace(detail::invoke_caught<Out>(fn, conn)); },
                    [&](Error e) { out.emplace(std::unexpected(std::move(e))); });
    co_return std::move(*out);
  }

  // Runs fn(pqxx::dbtransaction&) in one transaction as with_transaction does (pg/transaction.hpp):
  // committed when fn gives a value, rolled back when it fails, run again after a deadlock or a
  // serialisation failure. A connection that does not come in time is the error.
  template <class Fn>
  boost::asio::awaitable<detail::transaction_result_t<Fn>> run_in_transaction(Fn fn) {
    using Out = detail::transaction_result_t<Fn>;
    using E = typename Out::error_type;
    std::optional<Out> out;
    co_await submit([&](pqxx::connection& conn) { out.emplace(with_transaction(conn, fn)); },
                    [&](Error e) { out.emplace(std::unexpect, TransactionError<E>::from(std::move(e))); });
    co_return std::move(*out);
  }

  // Runs `call` from the awaiting coroutine without a database thread: the connection is taken (or
  // waited for) without blocking, the statements go out, and their reply is awaited on the coroutine's
  // own executor, so a short statement costs no hand-over between threads. Only what cannot be done
  // without blocking goes to a database thread: opening a connection, and preparing the call's
  // statement the first time on a connection. The connection is back in the pool when this returns.
  // Errors as run() gives them; the statements commit as one implicit transaction.
  boost::asio::awaitable<Result<pqxx::result>> run_here(Call call);

 private:
  using Work = std::move_only_function<void(pqxx::connection&)>;
  using Fail = std::move_only_function<void(Error)>;

  // Hands `work` to a database thread and suspends until it has run; `fail` receives the error
  // when no connection could be had.
  boost::asio::awaitable<void> submit(Work work, Fail fail);
  // A connection for run_here, by the pool's offer: at once, opened on a database thread, or in turn.
  boost::asio::awaitable<Result<PooledConnection>> acquire_here(
      std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<detail::ExecutorState> state_;
};

}  // namespace kiv::pg
