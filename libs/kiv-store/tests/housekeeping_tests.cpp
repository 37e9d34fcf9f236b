/*
 * Checks the pruning of expired login challenges and device sessions. The test inserts rows on
 * both sides of each age limit, prunes through a connection pool, and compares the reported counts
 * with the rows that are left. A second run must find nothing more to remove.
 */
#include <gtest/gtest.h>

#include "kiv-store/housekeeping.hpp"
#include "store_test.hpp"

using namespace kiv;
using store::test::StoreTest;

namespace {

class HousekeepingTest : public StoreTest {};

}  // namespace

TEST_F(HousekeepingTest, PrunesOnlyWhatExpiredLongEnough) {
  const auto owner = add_user(true);
  const auto device = add_device(owner, 1);
  int n = 0;
  // The counter n is shared with the session helper and gives each row its own 32 bytes, 01
  // repeated, then 02, and so on. The padding to two digits keeps the hex text valid for decode.
  auto challenge = [&](const std::string& expires, bool consumed) {
    exec(
        "INSERT INTO auth_challenges (id, device_id, challenge, expires_at, consumed_at) VALUES "
        "(gen_random_uuid(), '" +
        device + "', decode(repeat(lpad(to_hex(" + std::to_string(++n) + "), 2, '0'), 32), 'hex'), " +
        expires + ", " + (consumed ? "now()" : "NULL") + ")");
  };
  auto session = [&](const std::string& expires, bool revoked) {
    exec(
        "INSERT INTO device_sessions (id, device_id, token_hash, expires_at, revoked_at) VALUES "
        "(gen_random_uuid(), '" +
        device + "', decode(repeat(lpad(to_hex(" + std::to_string(++n) + "), 2, '0'), 32), 'hex'), " +
        expires + ", " + (revoked ? "now()" : "NULL") + ")");
  };
  // Age since expiry decides, not use: 61 minutes and 2 hours are past the one-hour limit,
  // consumed or not, so two of the four go.
  challenge("now() - interval '59 minutes'", false);  // stays
  challenge("now() - interval '61 minutes'", false);
  challenge("now() - interval '2 hours'", true);
  challenge("now() + interval '2 minutes'", false);
  // For sessions the limit lies between 29 and 31 days after expiry.
  session("now() - interval '29 days'", false);
  session("now() - interval '31 days'", false);
  session("now() + interval '1 day'", true);  // revoked, not expired: stays

  auto pool = pg::Pool::open(url, pg::PoolOptions{.max_connections = 2});
  ASSERT_TRUE(pool) << pool.error().joined();
  auto pruned = store::prune_auth_artifacts(*pool);
  ASSERT_TRUE(pruned) << pruned.error().text();
  EXPECT_EQ(pruned->challenges, 2u);
  EXPECT_EQ(pruned->sessions, 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM auth_challenges WHERE expires_at < now() - interval '1 hour'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM auth_challenges"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM device_sessions"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM device_sessions WHERE revoked_at IS NOT NULL"), "1");

  auto again = store::prune_auth_artifacts(*pool);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->challenges + again->sessions, 0u);
}
