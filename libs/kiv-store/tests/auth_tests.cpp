// The login and device statements on their own: expiry on the database clock, the upsert's conflict
// branch, and revocation bound to the owning user.
#include <gtest/gtest.h>

#include "kiv-store/auth.hpp"
#include "store_test.hpp"

using namespace kiv;
using kiv::store::test::StoreTest;

namespace {

class AuthStoreTest : public StoreTest {};

TEST_F(AuthStoreTest, ExpiredChallengeIsNotConsumedAndAnOpenOneOnlyOnce) {
  auto user = add_user(true);
  auto device = *core::parse_uuid(add_device(user, 1));
  std::vector<std::uint8_t> secret(32, 9);
  auto expired = core::new_id();
  auto open = core::new_id();
  // The last argument sets how long the challenge stays open: 0 is over by the time it is
  // consumed, so expiry needs no wait, and 120 outlasts the test.
  ASSERT_TRUE(store::insert_challenge(tx(), expired, device, secret, 0));
  ASSERT_TRUE(store::insert_challenge(tx(), open, device, secret, 120));

  // The result has two layers: the call succeeds, and the empty value inside says nothing was
  // consumed. An expired challenge is an answer, not an error.
  auto none = store::consume_challenge(tx(), expired);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(scalar("SELECT count(*) FROM auth_challenges WHERE consumed_at IS NOT NULL"), "0");

  auto first = store::consume_challenge(tx(), open);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->device_id, device);
  EXPECT_EQ((*first)->challenge, secret);
  auto second = store::consume_challenge(tx(), open);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

// Both upserts carry the same public key, so the second meets the first one's row. Of the two
// values changed in between, the name is taken and the fingerprint is not.
TEST_F(AuthStoreTest, UpsertKeepsIdentityAndStatusOfAKnownKey) {
  auto owner = *core::parse_uuid(add_user(true));
  store::DeviceUpsert d{.user_id = owner,
                        .name = "laptop",
                        .platform = "linux",
                        .public_key = std::vector<std::uint8_t>(32, 5),
                        .fingerprint = "sha256:aa",
                        .capabilities = json::Value(),
                        .os_version = std::nullopt,
                        .app_version = "1.0"};
  auto first = store::upsert_device(tx(), d);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->status, "trusted");
  // An empty json::Value is stored as JSON null, for which jsonb_typeof gives the text "null"; for
  // an SQL NULL it would give NULL.
  EXPECT_EQ(scalar("SELECT jsonb_typeof(capabilities) FROM devices"), "null");
  // Set directly in the table, so that an upsert writing "trusted" again would show: a known key
  // must not bring a revoked device back.
  exec("UPDATE devices SET status = 'revoked'");
  d.name = "renamed";
  d.fingerprint = "sha256:bb";
  auto second = store::upsert_device(tx(), d);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->name, "renamed");
  EXPECT_EQ(second->fingerprint, "sha256:aa");
  EXPECT_EQ(second->status, "revoked");
  EXPECT_EQ(second->created_at, first->created_at);
}

TEST_F(AuthStoreTest, RevocationMatchesOnlyTheUsersUnrevokedDevice) {
  auto owner = *core::parse_uuid(add_user(true));
  auto other = *core::parse_uuid(add_user(false, "Bob"));
  auto mine = *core::parse_uuid(add_device(owner.to_string(), 1));
  auto theirs = *core::parse_uuid(add_device(other.to_string(), 2));
  store::TokenHash hash{};
  hash.fill(3);
  ASSERT_TRUE(store::insert_session(tx(), mine, hash, 1));

  // The device exists and is trusted but belongs to the other user: the result is empty, without
  // an error, and the row stays as it was.
  auto refused = store::revoke_user_device(tx(), theirs, owner);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(scalar("SELECT status FROM devices WHERE id = '" + theirs.to_string() + "'"), "trusted");

  auto done = store::revoke_user_device(tx(), mine, owner);
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->sessions_revoked, 1u);
  EXPECT_EQ((*done)->device.status, "revoked");
  ASSERT_TRUE((*done)->device.revoked_at);
  // Already revoked, so nothing matches a second time.
  auto again = store::revoke_user_device(tx(), mine, owner);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(AuthStoreTest, AuditRowWithAMissingDeviceIsAnError) {
  auto owner = *core::parse_uuid(add_user(true));
  EXPECT_TRUE(store::insert_audit_log(tx(), owner, std::nullopt, "session.revoked", json::Value::object()));
  // The new id names no stored device, so this insert fails; the count below shows that the row
  // written before it survives, its absent device kept as NULL.
  EXPECT_FALSE(store::insert_audit_log(tx(), owner, core::new_id(), "device.revoked", json::Value::object()));
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs WHERE device_id IS NULL AND detail = '{}'::jsonb"), "1");
}

}  // namespace
