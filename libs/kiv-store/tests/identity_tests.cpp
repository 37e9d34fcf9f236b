/*
 * Checks owner creation, device lookup by id and session lookup by token hash against a real
 * PostgreSQL schema. Tests set up rows with SQL through `exec`, call the store function, and
 * compare its result with what was inserted or with counts read by `scalar`. Sessions are matched
 * by a repeated byte: the value given to `add_session` is given again to `hash_of` to build the
 * lookup key. Lookups answer in two layers, so a row that is not there is a successful outcome
 * holding an empty optional, and a failed outcome means an error.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "kiv-store/identity.hpp"
#include "store_test.hpp"

using namespace kiv;
using store::test::StoreTest;

namespace {

class IdentityTest : public StoreTest {
 protected:
  // Gives the key that finds a session stored by `add_session` with the same `byte`, so both must
  // keep repeating one byte over the whole hash.
  store::TokenHash hash_of(int byte) {
    store::TokenHash h{};
    h.fill(static_cast<std::uint8_t>(byte));
    return h;
  }
  // A session whose token hash is 32 bytes of `byte`, expiring at `expires` (an SQL expression).
  std::string add_session(const std::string& device, int byte, const std::string& expires) {
    auto id = core::new_id().to_string();
    // Two hex digits and the terminator, so `byte` must stay within 0 to 0xff. For 0x11 the text
    // is "11", which SQL repeats 32 times and decodes to 32 bytes.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    // `expires` goes in without quotes so that the server evaluates it, which lets tests place the
    // expiry relative to the database's own clock.
    exec("INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES ('" + id + "', '" +
         device + "', decode(repeat('" + hex + "', 32), 'hex'), " + expires + ")");
    return id;
  }
};

}  // namespace

TEST_F(IdentityTest, OwnerIsCreatedOnceAndKeepsItsName) {
  auto first = store::ensure_owner_user(tx(), "Ada");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->display_name, "Ada");
  EXPECT_TRUE(first->is_owner);
  EXPECT_EQ(first->email, std::nullopt);

  // The name is used only when the row is first made; a later call returns the stored row, its
  // creation time included.
  auto again = store::ensure_owner_user(tx(), "Somebody else");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->display_name, "Ada");
  EXPECT_EQ(again->created_at, first->created_at);
  EXPECT_EQ(scalar("SELECT count(*) FROM users"), "1");

  // A soft-deleted owner is still the owner.
  exec("UPDATE users SET deleted_at = now()");
  auto deleted = store::ensure_owner_user(tx(), "New");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->id, first->id);
}

// The blank name reaches the insert and the table's check constraint rejects it, so the failure is
// a store error and not a refusal. The text is compared whole, which ties this test to the
// constraint's name.
TEST_F(IdentityTest, BlankOwnerNameIsRefusedByTheSchema) {
  auto owner = store::ensure_owner_user(tx(), "  ");
  ASSERT_FALSE(owner);
  ASSERT_TRUE(owner.error().store_error());
  EXPECT_EQ(owner.error().text(),
            "new row for relation \"users\" violates check constraint \"users_display_name_not_blank\"");
}

TEST_F(IdentityTest, RacingCallersAgreeOnOneOwner) {
  constexpr int kCallers = 6;
  // Sized before the threads start, so each one writes only its own slot and needs no lock; the
  // slots are read after every join.
  std::vector<std::optional<store::UserRow>> rows(kCallers);
  std::barrier start(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      // A pqxx connection must not be shared between threads. Each opens its own before the
      // barrier, so that connection time does not spread the calls out.
      pqxx::connection own(url);
      start.arrive_and_wait();
      pqxx::nontransaction t(own);
      auto row = store::ensure_owner_user(t, "Caller " + std::to_string(i));
      if (row) rows[i] = *row;
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& row : rows) {
    ASSERT_TRUE(row);
    ids.insert(row->id.to_string());
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM users"), "1");
}

TEST_F(IdentityTest, FindDeviceReadsEveryColumnWhateverItsStatus) {
  const auto owner = add_user(true);
  const auto device = add_device(owner, 7, "revoked");
  // The two times cover fractions and offsets: half a second is written as ".500", and midnight at
  // +02 is 22:00 UTC on the day before.
  exec(
      "UPDATE devices SET capabilities = '{\"voice\": true}', os_version = 'Debian 12', "
      "last_seen_at = '2026-05-01 10:00:00.5+00', revoked_at = '2026-05-02 00:00:00+02' WHERE id = '" +
      device + "'");

  auto row = store::find_device(tx(), *core::parse_uuid_text(device));
  ASSERT_TRUE(row) << row.error().text();
  ASSERT_TRUE(row->has_value());
  const auto& d = **row;
  EXPECT_EQ(d.id.to_string(), device);
  EXPECT_EQ(d.user_id.to_string(), owner);
  EXPECT_EQ(d.name, "laptop");
  EXPECT_EQ(d.platform, "linux");
  EXPECT_EQ(d.public_key, std::vector<std::uint8_t>(32, 7));
  EXPECT_EQ(d.status, "revoked");
  EXPECT_EQ(d.capabilities, json::Value::parse(R"({"voice":true})"));
  EXPECT_EQ(d.os_version, "Debian 12");
  EXPECT_EQ(d.app_version, std::nullopt);
  ASSERT_TRUE(d.last_seen_at);
  EXPECT_EQ(core::rfc3339_z(*d.last_seen_at), "2026-05-01T10:00:00.500Z");
  ASSERT_TRUE(d.revoked_at);
  EXPECT_EQ(core::rfc3339_z(*d.revoked_at), "2026-05-01T22:00:00Z");

  // An unknown id is no error: the outcome succeeds and the optional inside is empty.
  auto missing = store::find_device(tx(), core::new_id());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(IdentityTest, SessionIsFoundOnlyWhileLiveTrustedAndOwned) {
  const auto owner = add_user(true, "Ada");
  const auto device = add_device(owner, 1);
  const auto pending = add_device(owner, 2, "pending");
  const auto revoked = add_device(owner, 3, "revoked");
  const auto live = add_session(device, 0x11, "now() + interval '1 hour'");
  add_session(device, 0x12, "now() - interval '1 second'");
  const auto logged_out = add_session(device, 0x13, "now() + interval '1 hour'");
  exec("UPDATE device_sessions SET revoked_at = now() WHERE id = '" + logged_out + "'");
  add_session(pending, 0x14, "now() + interval '1 hour'");
  add_session(revoked, 0x15, "now() + interval '1 hour'");

  auto found = store::find_session_by_token_hash(tx(), hash_of(0x11));
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(found->has_value());
  const auto& s = **found;
  EXPECT_EQ(s.session_id.to_string(), live);
  EXPECT_EQ(s.device_id.to_string(), device);
  EXPECT_EQ(s.device_status, "trusted");
  EXPECT_EQ(s.device_platform, "linux");
  EXPECT_EQ(s.device_name, "laptop");
  EXPECT_EQ(s.user_id.to_string(), owner);
  EXPECT_EQ(s.user_display_name, "Ada");
  EXPECT_EQ(s.token_hash, hash_of(0x11));
  EXPECT_GT(s.session_expires_at, core::now_utc());

  // Each byte fails for one reason: 0x12 has expired, 0x13 was logged out, 0x14 belongs to a
  // pending device, 0x15 to a revoked one, and 0x16 was never stored.
  for (int byte : {0x12, 0x13, 0x14, 0x15, 0x16}) {
    auto none = store::find_session_by_token_hash(tx(), hash_of(byte));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value()) << byte;
  }

  // The lookup writes nothing.
  EXPECT_EQ(scalar("SELECT count(*) FROM device_sessions WHERE last_used_at IS NOT NULL"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM devices WHERE last_seen_at IS NOT NULL"), "0");

  // A soft-deleted owner makes every session unfindable.
  exec("UPDATE users SET deleted_at = now()");
  // This is the hash that was found above, with its session and device rows untouched, so the miss
  // comes from the user row.
  auto gone = store::find_session_by_token_hash(tx(), hash_of(0x11));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}
