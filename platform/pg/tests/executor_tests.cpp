/*
 * Drives Executor from coroutines on an io_context that the test's own thread runs, against a real
 * PostgreSQL server. Each test opens its own pool, sized so that overlap, reuse or waiting must
 * show, and proves it by elapsed time, by ticks of a timer on the event thread or by the server's
 * process id. Coroutine bodies use EXPECT, because the ASSERT macros contain a plain return, which
 * a coroutine may not have. Locals captured by reference stay valid, since io.run() returns only
 * when the coroutines have ended.
 */
#include <gtest/gtest.h>

#include <atomic>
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

// An exception that leaves the coroutine is rethrown by the completion handler, passes out of
// io.run() and fails the test; with asio::detached it would be lost.
class ExecutorTest : public kiv::testing::PgTest {
 protected:
  // Runs one coroutine to its end on a single-threaded io_context.
  template <class Coro>
  void run_on_io(Coro coro) {
    asio::io_context io;
    // The callable is passed on, not an awaitable made from it: co_spawn keeps the closure alive
    // until the coroutine ends, and the coroutine's captures live in that closure.
    asio::co_spawn(io, std::move(coro), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
  }
};

}  // namespace

// Each query sleeps 300 ms on the server. One after another they would take 1200 ms, so finishing
// under 1000 ms shows overlap, with room left for opening the pool's other three connections, as
// Pool::open makes only one.
TEST_F(ExecutorTest, QueriesRunConcurrentlyWithoutBlockingTheEventThread) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 4});
  ASSERT_TRUE(pool);
  Executor executor(*pool);

  asio::io_context io;
  const auto io_thread = std::this_thread::get_id();
  constexpr int kQueries = 4;
  // Plain variables without a lock: while io runs they are touched only by coroutines on its
  // thread, and the callables sent to the database threads capture i alone.
  int finished = 0;
  int ticks = 0;
  std::vector<bool> resumed_on_io(kQueries, false);
  std::vector<std::string> errors;

  auto start = Clock::now();
  for (int i = 0; i < kQueries; ++i) {
    // i is captured by value because the body starts only in io.run(), after the loop has ended.
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto r = co_await executor.run([i](pqxx::connection& c) {
            pqxx::nontransaction tx(c);
            // The query hands i back, so a result delivered to the wrong coroutine would be
            // noticed.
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
  // 300 ms of 10 ms pauses give about 30 ticks; asking for half of that allows for a slow machine.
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
    // 42601 is PostgreSQL's code for a syntax error.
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
    // PostgreSQL's DETAIL line for this error quotes the stored value, as in Key (k)=(kept), so
    // the message has to leave it out.
    EXPECT_EQ(dup.error().message.find("DETAIL"), std::string::npos) << dup.error().message;

    auto refused =
        co_await executor.run_in_transaction([](pqxx::transaction_base& tx) -> std::expected<void, Error> {
          // The insert succeeds before the callable gives up, so only a rollback can keep the row
          // out of the final list.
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

// The pool's only connection stays in held until the test ends, so the executor cannot get one.
// The wait should last the 200 ms of acquire_timeout; 150 leaves slack for timing.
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

// run_here: the statements in one round trip, the last one's rows back; the prepared statement made once
// per connection; settings end with the round trip; an SQL error is a value and leaves the connection
// usable.
TEST_F(ExecutorTest, RunHereSendsTheStatementsTogetherAndReturnsTheLastOnesRows) {
  // With one connection, the calls below must share a server session, which the count of prepared
  // statements and the comparison of process ids rely on.
  auto pool = Pool::open(url, PoolOptions{.max_connections = 1});
  ASSERT_TRUE(pool);
  Executor executor(*pool, 1);

  run_on_io([&]() -> asio::awaitable<void> {
    auto plus_one = [] {
      // SET LOCAL lasts to the end of the transaction. PostgreSQL prints a time-out in the largest
      // unit that fits evenly, so 12345ms comes back as written, where 12000ms would read 12s.
      return Call{
          Call::Prepared{"kiv_test_plus_one", "SELECT $1::int + 1, current_setting('statement_timeout')"},
          {"SET LOCAL statement_timeout = '12345ms'", "EXECUTE kiv_test_plus_one(41)"}};
    };
    // The second round would fail if the statement were prepared again, as PostgreSQL refuses a
    // name already in use.
    for (int round = 0; round < 2; ++round) {
      auto call = plus_one();
      auto rows = co_await executor.run_here(std::move(call));
      EXPECT_TRUE(rows) << rows.error().message;
      if (rows) {
        EXPECT_EQ((*rows)[0][0].as<int>(), 42);
        EXPECT_EQ((*rows)[0][1].as<std::string>(), "12345ms");
      }
    }
    Call check{std::nullopt,
               {"SELECT count(*), current_setting('statement_timeout'), pg_backend_pid() FROM "
                "pg_prepared_statements WHERE name = 'kiv_test_plus_one'"}};
    auto after = co_await executor.run_here(std::move(check));
    EXPECT_TRUE(after) << after.error().message;
    int pid = 0;
    if (after) {
      pid = (*after)[0][2].as<int>();
      EXPECT_EQ((*after)[0][0].as<int>(), 1);  // prepared once on the one connection
      EXPECT_EQ((*after)[0][1].as<std::string>(), "0");
    }

    Call broken{std::nullopt, {"SELECT 1", "SELECT 1 / 0"}};
    auto failed = co_await executor.run_here(std::move(broken));
    EXPECT_FALSE(failed);
    if (!failed) {
      EXPECT_EQ(failed.error().sqlstate, "22012");
    }
    Call again{std::nullopt, {"SELECT pg_backend_pid()"}};
    auto next = co_await executor.run_here(std::move(again));
    EXPECT_TRUE(next) << next.error().message;
    if (next) {
      EXPECT_EQ((*next)[0][0].as<int>(), pid);  // the same connection, kept after the error
    }
    // A failure before the last statement: the same error, the statements after it not run.
    Call early{std::nullopt, {"SELECT 1 / 0", "SELECT 2"}};
    auto early_failed = co_await executor.run_here(std::move(early));
    EXPECT_FALSE(early_failed);
    if (!early_failed) {
      EXPECT_EQ(early_failed.error().sqlstate, "22012");
    }
    Call after_early{std::nullopt, {"SELECT 4"}};
    auto fine = co_await executor.run_here(std::move(after_early));
    EXPECT_TRUE(fine) << fine.error().message;
  });
  // The limit is 1, so the size can be only 0 or 1, and 1 means that a connection is still open
  // after the two errors.
  EXPECT_EQ(pool->stats().size, 1u);
}

// run_here needs no database thread once a connection is open: it runs while the only thread is busy,
// waits in turn for a connection without blocking the event thread, and gives up at the time-out.
TEST_F(ExecutorTest, RunHereWaitsForAConnectionWithoutAThread) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 2, .acquire_timeout = 300ms});
  ASSERT_TRUE(pool);
  {
    // Held together, so the second acquire has to open a new connection; both go back idle at the
    // end of the block. run_here then finds an open one and needs no database thread to open it.
    auto a = pool->acquire();
    auto b = pool->acquire();
    ASSERT_TRUE(a && b);
  }
  Executor executor(*pool, 1);
  asio::io_context io;
  int ticks = 0;
  bool done = false;
  bool slow_done = false;
  // Atomic because the database thread sets it while the event thread reads it; slow_done is used
  // on the event thread only.
  std::atomic<bool> slow_started{false};
  std::optional<std::string> quick_error;
  Clock::duration quick_took{};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The database thread and one connection busy for 500 ms.
        auto slow = co_await executor.run([&slow_started](pqxx::connection& c) {
          slow_started = true;
          pqxx::nontransaction tx(c);
          tx.exec("SELECT pg_sleep(0.5)");
        });
        EXPECT_TRUE(slow);
        slow_done = true;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        // Without this wait the quick query could run before the database thread is busy and prove
        // nothing.
        while (!slow_started) {
          pause.expires_after(1ms);
          co_await pause.async_wait(asio::use_awaitable);
        }
        auto start = Clock::now();
        Call call{std::nullopt, {"SELECT 7"}};
        auto rows = co_await executor.run_here(std::move(call));
        quick_took = Clock::now() - start;
        if (!rows) quick_error = rows.error().message;
        while (!slow_done) {
          pause.expires_after(10ms);
          co_await pause.async_wait(asio::use_awaitable);
        }

        // Both connections held: a turn, served when one comes back from another thread.
        auto held = pool->acquire();
        auto other = pool->acquire();
        EXPECT_TRUE(held && other);
        // The connection moved into back returns to the pool when back goes out of scope, after
        // 100 ms and from another thread, which serves the waiting turn.
        std::thread giver([&] {
          std::this_thread::sleep_for(100ms);
          auto back = std::move(*held);
        });
        const int before = ticks;
        start = Clock::now();
        Call waited{std::nullopt, {"SELECT 8"}};
        auto served = co_await executor.run_here(std::move(waited));
        giver.join();
        EXPECT_TRUE(served) << served.error().message;
        EXPECT_GE(Clock::now() - start, 80ms);
        EXPECT_GE(ticks - before, 5) << "the event thread was blocked";

        // None comes back: the time-out.
        auto third = pool->acquire();
        EXPECT_TRUE(third);
        // third has the connection that the last call gave back and other still has the second, so
        // nothing comes free within the 300 ms time-out.
        start = Clock::now();
        Call late{std::nullopt, {"SELECT 9"}};
        auto timed_out = co_await executor.run_here(std::move(late));
        EXPECT_GE(Clock::now() - start, 250ms);
        EXPECT_FALSE(timed_out);
        if (!timed_out) {
          EXPECT_EQ(timed_out.error().message, "timed out waiting for a database connection");
        }
        // Ends the ticking coroutine below; without it io.run() would not return.
        done = true;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!done) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
          ++ticks;
        }
      },
      asio::detached);
  io.run();
  EXPECT_FALSE(quick_error) << *quick_error;
  // Waiting for the database thread would take about the 500 ms of its query.
  EXPECT_LT(quick_took, 400ms) << "run_here waited for the busy database thread";
  EXPECT_TRUE(done);
}
