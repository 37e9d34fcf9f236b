#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <optional>
#include <pqxx/pqxx>
#include <thread>
#include <vector>

#include "pg/migrate.hpp"
#include "pg/pool.hpp"
#include "testing/pg_server.hpp"

using namespace kiv::pg;
using Versions = std::vector<std::int64_t>;

namespace {

const Migration kCreate{1, "init",
                        "CREATE TABLE notes (id bigint PRIMARY KEY);\nCREATE INDEX notes_idx ON notes (id);"};
const Migration kAlter{2, "notes text", "ALTER TABLE notes ADD COLUMN body text NOT NULL DEFAULT '';"};
const Migration kThird{3, "more", "CREATE TABLE more_notes (id bigint);"};

class MigrateTest : public kiv::testing::PgTest {
 protected:
  void SetUp() override {
    kiv::testing::PgTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto p = Pool::open(url, PoolOptions{.max_connections = 2});
    ASSERT_TRUE(p) << p.error().message;
    pool.emplace(std::move(*p));
  }

  pqxx::result query(const std::string& sql) {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    return tx.exec(sql);
  }

  bool table_exists(const std::string& name) {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    return !tx.exec_params("SELECT 1 FROM pg_tables WHERE tablename = $1", name).empty();
  }

  std::optional<Pool> pool;
};

}  // namespace

TEST(MigrationChecksum, IsSha384OfTheExactText) {
  EXPECT_EQ(
      migration_checksum("abc"),
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_NE(migration_checksum("abc"), migration_checksum("abc\n"));
}

TEST_F(MigrateTest, AppliesInVersionOrderAndRecordsEach) {
  // Listed out of order: version 2 needs the table of version 1.
  std::vector<Migration> list{kAlter, kCreate};
  auto applied = run_migrations(*pool, list);
  ASSERT_TRUE(applied) << applied.error().joined();
  EXPECT_EQ(*applied, (Versions{1, 2}));

  auto rows = query(
      "SELECT version, description, success, encode(checksum, 'hex'), octet_length(checksum) "
      "FROM _kiv_migrations ORDER BY version");
  ASSERT_EQ(rows.size(), 2u);
  const Migration* expected[] = {&kCreate, &kAlter};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i][0].as<std::int64_t>(), expected[i]->version);
    EXPECT_EQ(rows[i][1].as<std::string>(), expected[i]->description);
    EXPECT_TRUE(rows[i][2].as<bool>());
    EXPECT_EQ(rows[i][3].as<std::string>(), migration_checksum(expected[i]->sql));
    EXPECT_EQ(rows[i][4].as<int>(), 48);
  }
  EXPECT_NO_THROW(query("INSERT INTO notes (id, body) VALUES (1, 'x')"));

  // Running again applies nothing; a new version is applied alone.
  auto again = run_migrations(*pool, list);
  ASSERT_TRUE(again) << again.error().joined();
  EXPECT_TRUE(again->empty());
  list.push_back(kThird);
  auto third = run_migrations(*pool, list);
  ASSERT_TRUE(third) << third.error().joined();
  EXPECT_EQ(*third, Versions{3});
}

TEST_F(MigrateTest, RefusesWhatDoesNotMatchTheRecords) {
  std::vector<Migration> released{kCreate, kAlter};
  ASSERT_TRUE(run_migrations(*pool, released));

  Migration edited = kAlter;
  edited.sql += " -- tweak";
  struct Case {
    const char* name;
    std::vector<Migration> list;
    std::string cause;
  };
  const std::vector<Case> cases{
      {"changed text", {kCreate, edited, kThird}, "migration 2 was applied but its text has changed"},
      {"unknown recorded version",
       {kCreate, kThird},
       "migration 2 was applied but is not known to this program"},
      {"version listed twice", {kCreate, kAlter, kThird, kThird}, "migration 3 is listed twice"},
  };
  for (const auto& c : cases) {
    auto r = run_migrations(*pool, c.list);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, "migrations failed") << c.name;
    ASSERT_FALSE(r.error().causes.empty()) << c.name;
    EXPECT_EQ(r.error().causes.front(), c.cause) << c.name;
    EXPECT_FALSE(table_exists("more_notes")) << c.name << ": nothing may be applied";
  }

  // A text whose comments changed, with the released text's checksum kept beside it, is the same migration.
  Migration recommented = edited;
  recommented.earlier_checksums = {migration_checksum(kAlter.sql)};
  auto kept = run_migrations(*pool, std::vector<Migration>{kCreate, recommented});
  ASSERT_TRUE(kept) << kept.error().joined();
  EXPECT_TRUE(kept->empty());

  query("UPDATE _kiv_migrations SET success = false WHERE version = 1");
  auto dirty = run_migrations(*pool, released);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().joined(),
            "migrations failed: migration 1 is recorded as failed; repair the database and remove its row "
            "from _kiv_migrations");

  // The lock was released each time: another session can take it at once.
  EXPECT_TRUE(
      query("SELECT pg_try_advisory_lock(" + std::to_string(migration_lock_key) + ")")[0][0].as<bool>());
}

TEST_F(MigrateTest, AFailedMigrationIsRolledBackAndNotRecorded) {
  Migration broken{2, "broken",
                   "CREATE TABLE half_done (id int);\nALTER TABLE missing_table ADD COLUMN x int;"};
  std::vector<Migration> list{kCreate, broken};
  auto r = run_migrations(*pool, list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "migrations failed");
  EXPECT_EQ(r.error().sqlstate, "42P01");
  ASSERT_EQ(r.error().causes.size(), 2u);
  EXPECT_EQ(r.error().causes[0], "migration 2 (broken) could not be applied");
  EXPECT_EQ(r.error().causes[1], "relation \"missing_table\" does not exist");
  EXPECT_FALSE(table_exists("half_done"));
  EXPECT_TRUE(table_exists("notes"));
  EXPECT_EQ(query("SELECT version FROM _kiv_migrations").size(), 1u);

  // The next start tries it again.
  list[1] = kAlter;
  auto retry = run_migrations(*pool, list);
  ASSERT_TRUE(retry) << retry.error().joined();
  EXPECT_EQ(*retry, Versions{2});
}

TEST_F(MigrateTest, RacingRunnersApplyEachMigrationOnce) {
  // The first migration holds its transaction long enough for the second runner to arrive.
  const std::vector<Migration> list{
      {1, "slow", "CREATE TABLE runs (n int);\nSELECT pg_sleep(0.3);\nINSERT INTO runs VALUES (1);"},
      {2, "second", "INSERT INTO runs VALUES (2);"},
  };
  constexpr int kRunners = 3;
  std::vector<Result<Versions>> results(kRunners, Versions{});
  std::barrier start(kRunners);
  std::vector<std::thread> runners;
  for (int i = 0; i < kRunners; ++i) {
    runners.emplace_back([&, i] {
      pqxx::connection conn(url);  // each runner is a process of its own, with its own session
      start.arrive_and_wait();
      results[i] = run_migrations(conn, list);
    });
  }
  for (auto& t : runners) t.join();

  Versions all;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().joined();
    all.insert(all.end(), r->begin(), r->end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (Versions{1, 2}));
  EXPECT_EQ(query("SELECT n FROM runs ORDER BY n").size(), 2u);
}
