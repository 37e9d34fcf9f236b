#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <pqxx/pqxx>
#include <thread>

#include "pg/pool.hpp"
#include "testing/pg_server.hpp"

using namespace kiv::pg;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int backend_pid(pqxx::connection& conn) {
  pqxx::nontransaction tx(conn);
  return tx.exec("SELECT pg_backend_pid()")[0][0].as<int>();
}

class PoolTest : public kiv::testing::PgTest {};

}  // namespace

TEST_F(PoolTest, OpenFailsWithTheClientErrorAndNoSecret) {
  auto pool = Pool::open("postgres://kiv:hunter2secret@127.0.0.1:1/kiv", PoolOptions{.acquire_timeout = 2s});
  ASSERT_FALSE(pool);
  EXPECT_FALSE(pool.error().message.empty());
  EXPECT_EQ(pool.error().message.find("hunter2secret"), std::string::npos) << pool.error().message;
  EXPECT_EQ(pool.error().message.find('\n'), std::string::npos);

  auto no_db = Pool::open(url + "_missing");
  ASSERT_FALSE(no_db);
  EXPECT_NE(no_db.error().message.find("does not exist"), std::string::npos) << no_db.error().message;
}

TEST_F(PoolTest, AcquireWaitsUpToTheLimitAndReleasesOnScopeExit) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 2, .acquire_timeout = 300ms});
  ASSERT_TRUE(pool) << pool.error().message;
  EXPECT_EQ(pool->stats().size, 1u);  // opening made one connection and kept it
  EXPECT_EQ(pool->stats().idle, 1u);

  int first_pid = 0;
  {
    auto a = pool->acquire();
    auto b = pool->acquire();
    ASSERT_TRUE(a && b);
    first_pid = backend_pid(**a);
    EXPECT_NE(first_pid, backend_pid(**b));
    EXPECT_EQ(pool->stats().size, 2u);
    EXPECT_EQ(pool->stats().idle, 0u);

    // The limit holds: a third acquire waits for the time-out and fails.
    auto start = Clock::now();
    auto c = pool->acquire();
    ASSERT_FALSE(c);
    EXPECT_GE(Clock::now() - start, 250ms);
    EXPECT_EQ(c.error().message, "timed out waiting for a database connection");

    // A waiting acquire gets the connection that comes back.
    std::thread giver([&] {
      std::this_thread::sleep_for(100ms);
      auto drop = std::move(*a);
    });
    auto d = pool->acquire_until(Clock::now() + 5s);
    giver.join();
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(backend_pid(**d), first_pid);
    EXPECT_EQ(pool->stats().size, 2u);
  }
  EXPECT_EQ(pool->stats().idle, 2u);

  // Copies of the handle share one pool; a limit of 0 counts as 1.
  auto single = Pool::open(url, PoolOptions{.max_connections = 0, .acquire_timeout = 100ms});
  ASSERT_TRUE(single);
  Pool copy = *single;
  auto held = single->acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(copy.stats().max, 1u);
  EXPECT_FALSE(copy.acquire());
}

// A thread takes again the connection it had last while that one is idle, whichever came back last;
// while it is borrowed, the one most recently returned.
TEST_F(PoolTest, AThreadTakesTheConnectionItHadLastWhileItIsIdle) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 2, .acquire_timeout = 2s});
  ASSERT_TRUE(pool);
  auto a = pool->acquire();
  ASSERT_TRUE(a);
  const int mine = backend_pid(**a);
  int theirs = 0;
  std::optional<PooledConnection> held;
  std::thread([&] {
    auto b = pool->acquire();
    ASSERT_TRUE(b);
    theirs = backend_pid(**b);
    held.emplace(std::move(*b));
  }).join();
  ASSERT_TRUE(held);
  {
    auto back = std::move(*a);
  }
  held.reset();  // returned after the main thread's
  EXPECT_EQ(pool->stats().idle, 2u);

  auto again = pool->acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ(backend_pid(**again), mine);
  auto other = pool->acquire();
  ASSERT_TRUE(other);
  EXPECT_EQ(backend_pid(**other), theirs);
}

// Waiting threads and coroutines' turns are served first come, first served: a returned connection
// goes to the first waiter, a closed one's place to the next; a turn withdrawn at its deadline is
// never served.
TEST_F(PoolTest, ThreadsAndTurnsAreServedInTheOrderTheyCame) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 1, .acquire_timeout = 5s});
  ASSERT_TRUE(pool);
  auto held = pool->acquire();
  ASSERT_TRUE(held);
  const int pid = backend_pid(**held);

  auto early = pool->offer([] {});  // nothing idle and no place: a turn
  ASSERT_TRUE(early.turn);
  EXPECT_FALSE(early.connection || early.place);
  auto dropped = pool->settle(early.turn);  // withdrawn unserved
  EXPECT_FALSE(dropped.connection || dropped.place);

  std::atomic<int> woken{0};
  std::optional<PooledConnection> by_thread;
  std::thread first([&] {
    auto got = pool->acquire_until(Clock::now() + 5s);
    ASSERT_TRUE(got) << got.error().message;
    by_thread.emplace(std::move(*got));
  });
  while (pool->stats().waiting == 0) std::this_thread::sleep_for(1ms);  // the thread queues
  auto second = pool->offer([&] { ++woken; });
  ASSERT_TRUE(second.turn);

  {
    auto back = std::move(*held);
  }  // to the thread, which came first
  first.join();
  ASSERT_TRUE(by_thread);
  EXPECT_EQ(backend_pid(**by_thread), pid);
  EXPECT_EQ(woken, 0);

  by_thread->discard();
  by_thread.reset();  // its place to the turn
  EXPECT_EQ(woken, 1);
  auto served = pool->settle(second.turn);
  EXPECT_FALSE(served.connection);
  ASSERT_TRUE(served.place);
  auto opened = pool->open_placed();
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_NE(backend_pid(**opened), pid);
  EXPECT_EQ(pool->stats().size, 1u);

  // A returned connection with a turn waiting goes to it, not to the idle list.
  auto third = pool->offer([&] { ++woken; });
  ASSERT_TRUE(third.turn);
  opened->note_prepared("kiv_probe");
  {
    auto back = std::move(*opened);
  }
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(pool->stats().idle, 0u);
  auto given = pool->settle(third.turn);
  ASSERT_TRUE(given.connection);
  EXPECT_TRUE(given.connection->prepared("kiv_probe"));  // the note stays with the connection
  EXPECT_FALSE(given.connection->prepared("kiv_other"));

  // A turn withdrawn before it is served is skipped: the connection goes idle, no wake.
  auto late = pool->offer([&] { ++woken; });
  ASSERT_TRUE(late.turn);
  auto withdrawn = pool->settle(late.turn);
  EXPECT_FALSE(withdrawn.connection || withdrawn.place || withdrawn.turn);
  given.connection.reset();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(pool->stats().idle, 1u);
  auto now = pool->offer([] {});
  EXPECT_TRUE(now.connection);
}

TEST_F(PoolTest, BrokenConnectionsAreReplaced) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 1, .acquire_timeout = 2s});
  ASSERT_TRUE(pool);
  pqxx::connection killer(url);
  auto terminate = [&](int pid) {
    pqxx::nontransaction tx(killer);
    tx.exec_params("SELECT pg_terminate_backend($1, 5000)", pid);
  };

  // Broken while idle: the check before handing it out notices and a new connection is made.
  int pid = 0;
  {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    pid = backend_pid(**conn);
  }
  terminate(pid);
  {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn) << conn.error().message;
    int replaced = backend_pid(**conn);
    EXPECT_NE(replaced, pid);
    pid = replaced;
  }

  // Broken while borrowed: the failed query closes it and it is not returned.
  {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    terminate(pid);
    EXPECT_THROW(backend_pid(**conn), pqxx::broken_connection);
  }
  EXPECT_EQ(pool->stats().size, 0u);
  auto fresh = pool->acquire();
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_NE(backend_pid(**fresh), pid);

  // A discarded connection is closed instead of returned.
  fresh->discard();
  {
    auto gone = std::move(*fresh);
  }
  EXPECT_EQ(pool->stats().size, 0u);
}

TEST_F(PoolTest, ExpiredConnectionsAreClosed) {
  auto pool = Pool::open(url, PoolOptions{.max_connections = 1, .idle_timeout = 50ms});
  ASSERT_TRUE(pool);
  int pid = 0;
  {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    pid = backend_pid(**conn);
  }
  std::this_thread::sleep_for(100ms);
  auto conn = pool->acquire();
  ASSERT_TRUE(conn);
  EXPECT_NE(backend_pid(**conn), pid);
}
