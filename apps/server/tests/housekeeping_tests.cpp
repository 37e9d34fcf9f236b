/*
 * Runs housekeeping passes against a real database and compares the log text they leave with the
 * expected lines. The tests seed expired login challenges through SQL, run a pass directly or let
 * the periodic task run it, and read the captured log to learn what was deleted. The log is the
 * only evidence here, so a capture has to be in place before the pass it observes.
 */
#include <gtest/gtest.h>

#include <pqxx/pqxx>
#include <thread>

#include "kiv-core/uuid.hpp"
#include "server/housekeeping.hpp"
#include "testing/centre_db.hpp"
#include "testing/log_capture.hpp"

using namespace kiv;
using kiv::testing::LogCapture;

namespace {

class HousekeepingTaskTest : public kiv::testing::CentreDbTest {
 protected:
  void SetUp() override {
    CentreDbTest::SetUp();
    // A skip or fatal failure in the base only returns from the base `SetUp`, so it has to be
    // checked here before any SQL is sent.
    if (IsSkipped() || HasFatalFailure()) return;
    exec("INSERT INTO users (id, display_name, is_owner) VALUES ('" + owner + "', 'Ada', true)");
    exec("INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) VALUES ('" + device +
         "', '" + owner + "', 'laptop', 'linux', decode(repeat('01', 32), 'hex'), 'sha256:00')");
  }
  // Spreads one byte over a 32-byte challenge: 10 becomes 'a', is padded to '0a' and repeated 32
  // times. `expires` is pasted in as an SQL expression, not as a quoted value.
  void challenge(int byte, const std::string& expires) {
    exec("INSERT INTO auth_challenges (id, device_id, challenge, expires_at) VALUES (gen_random_uuid(), '" +
         device + "', decode(repeat(lpad(to_hex(" + std::to_string(byte) + "), 2, '0'), 32), 'hex'), " +
         expires + ")");
  }
  pg::Pool pool() {
    auto p = pg::Pool::open(
        url, pg::PoolOptions{.max_connections = 1, .acquire_timeout = std::chrono::seconds(2)});
    EXPECT_TRUE(p) << p.error().joined();
    return std::move(*p);
  }

  std::string owner = core::new_id().to_string();
  std::string device = core::new_id().to_string();
};

}  // namespace

TEST_F(HousekeepingTaskTest, LogsOnlyPassesThatDeleteSomething) {
  challenge(1, "now() - interval '2 hours'");
  challenge(2, "now() - interval '3 hours'");
  // Expired as well, but for less than an hour, and it must survive: the expected count below is
  // 2, not 3.
  challenge(3, "now() - interval '59 minutes'");
  auto p = pool();
  {
    LogCapture log("kiv-server");
    server::run_housekeeping_pass(p);
    EXPECT_EQ(log.text(), "info pruned auth artifacts challenges=2 sessions=0\n");
  }
  {
    LogCapture log("kiv-server");
    // Only the 59-minute challenge is left, so this pass has nothing to delete and must stay
    // silent.
    server::run_housekeeping_pass(p);
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(HousekeepingTaskTest, AFailedPassIsLoggedAndTheNextOneWorks) {
  auto p = pool();
  {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    // Renaming makes the pass fail on a missing table while keeping the table for the second half
    // of the test.
    tx.exec("ALTER TABLE auth_challenges RENAME TO auth_challenges_away");
  }
  {
    LogCapture log("kiv-server");
    server::run_housekeeping_pass(p);
    EXPECT_EQ(log.text(), "warning housekeeping failed error=relation \"auth_challenges\" does not exist\n");
  }
  {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    tx.exec("ALTER TABLE auth_challenges_away RENAME TO auth_challenges");
  }
  challenge(4, "now() - interval '2 hours'");
  LogCapture log("kiv-server");
  // Uses the same pool as the failed pass, so its single connection must still be usable after the
  // error.
  server::run_housekeeping_pass(p);
  EXPECT_EQ(log.text(), "info pruned auth artifacts challenges=1 sessions=0\n");
}

TEST_F(HousekeepingTaskTest, FirstPassAtOnceThenEveryPeriodAndStopsPromptly) {
  challenge(1, "now() - interval '2 hours'");
  LogCapture log("kiv-server");
  auto started = std::chrono::steady_clock::now();
  {
    server::Housekeeping task(pool(), std::chrono::milliseconds(200));
    // Polls up to 500 times with 10 ms pauses, so it gives up after about five seconds. It counts
    // line ends, and a pass that deletes nothing adds none.
    auto wait_for_lines = [&](std::size_t n) {
      for (int i = 0; i < 500; ++i) {
        auto text = log.text();
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    ASSERT_TRUE(wait_for_lines(1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    challenge(2, "now() - interval '2 hours'");
    ASSERT_TRUE(wait_for_lines(2));
  }
  EXPECT_EQ(log.text(),
            "info pruned auth artifacts challenges=1 sessions=0\ninfo pruned auth artifacts challenges=1 "
            "sessions=0\n");
  // With the hourly period, stopping does not wait for the next tick.
  auto before = std::chrono::steady_clock::now();
  {
    // Created and destroyed at once, so the time measured is mainly that of starting and stopping
    // the task.
    server::Housekeeping hourly(pool());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}
