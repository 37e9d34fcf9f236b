// The one way a transaction is opened: commit on a value, rollback on an error, a deadlock run again.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <pqxx/pqxx>
#include <thread>

#include "pg/transaction.hpp"
#include "testing/pg_server.hpp"

using namespace kiv::pg;

namespace {

class TransactionTest : public kiv::testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    tx.exec("CREATE TABLE items (k text PRIMARY KEY, n int NOT NULL DEFAULT 0)");
    tx.exec("INSERT INTO items (k) VALUES ('a'), ('b')");
  }
  std::string rows() {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    std::string out;
    for (const auto& r : tx.exec("SELECT k || '=' || n FROM items ORDER BY k"))
      out += r[0].as<std::string>() + " ";
    return out;
  }
};

}  // namespace

TEST_F(TransactionTest, ADeadlockRunsTheWorkAgainAndOtherFailuresDoNot) {
  // Two writers take the same two rows in opposite orders; the one the server picks as the victim
  // is rolled back and runs again, so both updates land. The victim's second run can take its first
  // row again before the other writer, woken by the rollback, has taken it, and the two deadlock once
  // more: PostgreSQL gives the woken writer no precedence, so a loaded machine sees a fourth run.
  std::barrier both_hold_one(2);
  std::atomic<int> runs = 0;
  auto writer = [&](const char* first, const char* second) {
    pqxx::connection c(url);
    bool waited = false;
    return with_transaction(c, [&](pqxx::dbtransaction& tx) {
      ++runs;
      tx.exec_params("UPDATE items SET n = n + 1 WHERE k = $1", first);
      if (!waited) {
        waited = true;
        both_hold_one.arrive_and_wait();
      }
      tx.exec_params("UPDATE items SET n = n + 1 WHERE k = $1", second);
    });
  };
  std::expected<void, Error> one, two;
  std::thread a([&] { one = writer("a", "b"); });
  std::thread b([&] { two = writer("b", "a"); });
  a.join();
  b.join();
  EXPECT_TRUE(one) << one.error().joined();
  EXPECT_TRUE(two) << two.error().joined();
  EXPECT_GE(runs.load(), 3);
  EXPECT_LE(runs.load(), 2 * kTransactionAttempts);
  EXPECT_EQ(rows(), "a=2 b=2 ");

  // An error value rolls back without another run; so does a thrown statement error.
  pqxx::connection c(url);
  runs = 0;
  auto refused = with_transaction(c, [&](pqxx::dbtransaction& tx) -> std::expected<void, Error> {
    ++runs;
    tx.exec("UPDATE items SET n = 100");
    return std::unexpected(Error{"changed my mind", {}, {}});
  });
  EXPECT_EQ(refused.error().message, "changed my mind");
  auto thrown = with_transaction(c, [&](pqxx::dbtransaction& tx) {
    ++runs;
    tx.exec("UPDATE items SET n = 100");
    tx.exec("INSERT INTO items (k) VALUES ('a')");
  });
  EXPECT_TRUE(thrown.error().is_unique_violation());
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(rows(), "a=2 b=2 ");
}
