#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <pqxx/pqxx>
#include <thread>
#include <vector>

#include "pg/executor.hpp"
#include "testing/pg_server.hpp"

using namespace kiv::pg;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

class ExecutorTest : public kiv::testing::PgTest {
 protected:
  // Runs one coroutine to its end on a single-threaded io_context.
  template <class Coro>
  void run_on_io(Coro coro) {
    asio::io_context io;
    asio::co_spawn(io, std::move(coro), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
  }
};

}  // namespace

TEST_F(ExecutorTest, QueriesRunConcurrentlyWithoutBlockingTheEventThread) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 4});
  ASSERT_TRUE(pool);
  Executor executor(*pool);

  asio::io_context io;
  const auto io_thread = std::this_thread::get_id();
  constexpr int kQueries = 4;
  int finished = 0;
  int ticks = 0;
  std::vector<bool> resumed_on_io(kQueries, false);
  std::vector<std::string> errors;

  auto start = Clock::now();
  for (int i = 0; i < kQueries; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto r = co_await executor.run([i](pqxx::connection& c) {
            pqxx::nontransaction tx(c);
            return tx.exec_params("SELECT $1::int + 0 FROM pg_sleep(0.3)", i)[0][0].as<int>();
          });
          resumed_on_io[i] = std::this_thread::get_id() == io_thread;
          if (!r)
            errors.push_back(r.error().message);
          else if (*r != i)
            errors.push_back("wrong result");
          ++finished;
        },
        asio::detached);
  }
  // The event thread keeps serving timers while the queries wait on the database threads.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (finished < kQueries) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
          ++ticks;
        }
      },
      asio::detached);
  io.run();
  auto elapsed = Clock::now() - start;

  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(finished, kQueries);
  EXPECT_EQ(resumed_on_io, std::vector<bool>(kQueries, true));
  EXPECT_LT(elapsed, 1000ms) << "the four 300 ms queries did not overlap";
  EXPECT_GE(ticks, 15) << "the event thread was blocked";
}

TEST_F(ExecutorTest, ErrorsComeBackAsValues) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 2});
  ASSERT_TRUE(pool);
  Executor executor(*pool, 2);

  run_on_io([&]() -> asio::awaitable<void> {
    auto setup = co_await executor.run([](pqxx::connection& c) {
      pqxx::nontransaction tx(c);
      tx.exec("CREATE TABLE items (k text PRIMARY KEY)");
    });
    EXPECT_TRUE(setup) << setup.error().message;

    auto syntax = co_await executor.run([](pqxx::connection& c) {
      pqxx::nontransaction tx(c);
      return tx.exec("SELEC 1").size();
    });
    EXPECT_FALSE(syntax);
    EXPECT_EQ(syntax.error().sqlstate, "42601");
    EXPECT_EQ(syntax.error().message.find("ERROR"), std::string::npos) << syntax.error().message;

    // A callable returning an expected passes it on unchanged.
    auto own = co_await executor.run([](pqxx::connection&) -> std::expected<int, Error> {
      return std::unexpected(Error{"refused by the callable", {}, {}});
    });
    EXPECT_EQ(own.error().message, "refused by the callable");

    // Transactions commit on success and roll back on an error value or an exception.
    auto insert = [](const char* key) {
      return [key](pqxx::transaction_base& tx) { tx.exec_params("INSERT INTO items (k) VALUES ($1)", key); };
    };
    EXPECT_TRUE(co_await executor.run_in_transaction(insert("kept")));
    auto dup = co_await executor.run_in_transaction(insert("kept"));
    EXPECT_FALSE(dup);
    EXPECT_TRUE(dup.error().is_unique_violation());
    EXPECT_EQ(dup.error().message.find("DETAIL"), std::string::npos) << dup.error().message;

    auto refused =
        co_await executor.run_in_transaction([](pqxx::transaction_base& tx) -> std::expected<void, Error> {
          tx.exec("INSERT INTO items (k) VALUES ('refused')");
          return std::unexpected(Error{"changed my mind", {}, {}});
        });
    EXPECT_EQ(refused.error().message, "changed my mind");
    auto thrown = co_await executor.run_in_transaction([](pqxx::transaction_base& tx) -> int {
      tx.exec("INSERT INTO items (k) VALUES ('thrown')");
      throw std::runtime_error("boom");
    });
    EXPECT_EQ(thrown.error().message, "boom");

    auto keys = co_await executor.run([](pqxx::connection& c) {
      pqxx::nontransaction tx(c);
      std::vector<std::string> out;
      for (const auto& row : tx.exec("SELECT k FROM items ORDER BY k"))
        out.push_back(row[0].as<std::string>());
      return out;
    });
    EXPECT_TRUE(keys);
    if (keys) {
      EXPECT_EQ(*keys, std::vector<std::string>{"kept"});
    }
  });
}

TEST_F(ExecutorTest, WaitingForAConnectionTimesOut) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 1, .acquire_timeout = 200ms});
  ASSERT_TRUE(pool);
  Executor executor(*pool, 1);
  auto held = pool->acquire();
  ASSERT_TRUE(held);

  run_on_io([&]() -> asio::awaitable<void> {
    auto start = Clock::now();
    auto r = co_await executor.run([](pqxx::connection&) { return 1; });
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().message, "timed out waiting for a database connection");
    }
  });
}
