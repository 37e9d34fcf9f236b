/*
 * Checks the centre's schema against a PostgreSQL database that is fresh for each fixture test.
 * The first test needs no database: it pins the migration texts by checksum. SchemaTest starts
 * without the schema and applies the migrations itself, while ConstraintTest has them applied by
 * StoreTest::SetUp and then probes the rules with plain SQL. Statements sent through exec() take
 * effect at once, and refusal() commits what the server accepts, so later steps in a test build on
 * the rows left by earlier ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kiv-store/schema.hpp"
#include "pg/migrate.hpp"
#include "store_test.hpp"

using namespace kiv;
using store::test::StoreTest;

namespace {

// Begins with no centre tables, so that a test can see what the first run of the migrations does.
class SchemaTest : public StoreTest {
 protected:
  // The flag has to be set in the constructor: GoogleTest calls SetUp() right after construction,
  // and SetUp() reads it to decide whether to migrate.
  SchemaTest() { migrate_in_setup = false; }
};

// Keeps the default of migrate_in_setup, so the whole schema is in place before the test body
// runs.
class ConstraintTest : public StoreTest {};

}  // namespace

// A database records the checksum of every migration applied to it and refuses to start with a text that
// differs: the files stay byte for byte as they are, and a database of the texts first released, which
// differ in their comments only, is still known by their checksums.
TEST(CentreMigrations, TwoVersionsWhoseTextsNeverChange) {
  auto list = store::centre_migrations();
  // An assertion rather than an expectation, because the lines below index the first two entries.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].version, 1);
  EXPECT_EQ(list[0].description, "init");
  EXPECT_EQ(
      pg::migration_checksum(list[0].sql),
      "f17a2d28ca2c38a1eb1e79c30aa2ee59515042da43b8d616fba3046e78f923976264f07d7b9cb21808bad88364559e42");
  EXPECT_EQ(list[0].earlier_checksums,
            std::vector<std::string>{"d9fa7244822388833ee8235da7827b5eca1c7c79f5c5b31c8e49dbb199b03f22146b852"
                                     "0fe966a1b0a7c7340510a3090"});
  EXPECT_EQ(list[1].version, 2);
  EXPECT_EQ(list[1].description, "memory");
  EXPECT_EQ(
      pg::migration_checksum(list[1].sql),
      "1ecd03031824d6bdaff29a84c75bbf58e94fadf61aa39158a62067792e6dbe74a041925786c72d2049d903288b6755b1");
  EXPECT_EQ(
      list[1].earlier_checksums,
      std::vector<std::string>{"6f71eb8332f7ea56d5a52cb9c70f6078f74bc2353e4653118c96221b3ff46c35ee26bd52"
                               "5b7daef95a8211f6f981c171"});
  // A plain, case-sensitive substring search over the whole SQL text, comments included; a longer
  // word that contains "phase" would fail it too.
  for (const auto& m : list) EXPECT_EQ(m.sql.find("phase"), std::string::npos) << m.description;
}

// Runs the migrations twice on one database: the first run reports the versions it applied, the
// second must report none and leave the recorded rows alone.
TEST_F(SchemaTest, AppliesBothOnceThenNothing) {
  auto first = store::apply_migrations(*conn);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, (std::vector<std::int64_t>{1, 2}));

  // The checksum is read back as hex so that it compares directly with the text
  // migration_checksum() returns.
  auto recorded = exec(
      "SELECT version, description, encode(checksum, 'hex'), installed_at FROM _kiv_migrations ORDER BY "
      "version");
  ASSERT_EQ(recorded.size(), 2u);
  auto list = store::centre_migrations();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(recorded[i][1].as<std::string>(), list[i].description);
    EXPECT_EQ(recorded[i][2].as<std::string>(), pg::migration_checksum(list[i].sql));
  }
  // Both install times are joined into one string in version order, so a single comparison after
  // the second run shows whether either row was rewritten.
  const auto installed =
      scalar("SELECT string_agg(installed_at::text, ',' ORDER BY version) FROM _kiv_migrations");

  // Success with an empty list is the expected result here; having nothing to apply is not an
  // error.
  auto second = store::apply_migrations(*conn);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(scalar("SELECT string_agg(installed_at::text, ',' ORDER BY version) FROM _kiv_migrations"),
            installed);

  // The migrations' own bookkeeping table is left out of the count. A migration that adds or drops
  // a table in the public schema has to change this number.
  EXPECT_EQ(
      scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tablename <> '_kiv_migrations'"),
      "19");
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), "1");
  // col_description() wants a column number, which is looked up by name so that the check does not
  // depend on the column's position.
  EXPECT_EQ(scalar("SELECT col_description('memory_items'::regclass, "
                   "(SELECT attnum FROM pg_attribute WHERE attrelid = 'memory_items'::regclass AND attname = "
                   "'embedding'))"),
            "Optional L2-normalised embedding; double precision[] until pgvector is available.");
  // The control state holds its one row, without a stop.
  EXPECT_EQ(scalar("SELECT count(*) || ':' || min(id) || ':' || bool_or(global_stop) FROM control_state"),
            "1:1:false");
}

// Applies the real list, then offers a list in which version 1 differs and version 3 is new. The
// whole run must fail, the new version included.
TEST_F(SchemaTest, ChangedTextIsRefusedAndNothingIsApplied) {
  ASSERT_TRUE(store::apply_migrations(*conn));
  // A copy, so the edits stay within this test. The begin and end iterators come from two separate
  // calls, which therefore have to refer to the same underlying list.
  std::vector<pg::Migration> changed(store::centre_migrations().begin(), store::centre_migrations().end());
  // Only an SQL comment is added. It changes nothing in the schema, yet it changes the checksum,
  // which covers the full text.
  changed[0].sql += "\n-- an edit\n";
  // This migration is valid and pending, so the absence of its table at the end shows that the
  // refusal of version 1 also held it back.
  changed.push_back({3, "later", "CREATE TABLE later (id bigint);"});
  // Called directly because apply_migrations() takes no list of its own.
  auto result = pg::run_migrations(*conn, changed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().joined(), "migrations failed: migration 1 was applied but its text has changed");
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'later'"), "0");
}

// Sets up one valid row of each kind the cases collide with, tries statements that each break a
// rule, and ends with near misses that must be accepted.
TEST_F(ConstraintTest, RefusalsNameTheirConstraint) {
  const auto owner = add_user(true);
  // Key byte 1 makes a public key of 32 bytes of 0x01. The devices_public_key_unique case below
  // repeats exactly that key, so the two must stay in step.
  const auto device = add_device(owner, 1);
  const auto other_device = add_device(owner, 2);
  const auto item = core::new_id().to_string();
  // Holds the key "home" for this user, which the memory_items_live_key_idx case tries to take
  // again.
  exec("INSERT INTO memory_items (id, user_id, kind, key) VALUES ('" + item + "', '" + owner +
       "', 'fact', 'home')");
  const std::string candidates = R"('[{"value": 1}, {"value": 2}]'::jsonb)";
  // The state is left to its default; a second such row for the same item is what
  // memory_conflicts_one_open_idx refuses.
  exec("INSERT INTO memory_conflicts (id, item_id, user_id, key, candidates) VALUES (gen_random_uuid(), '" +
       item + "', '" + owner + "', 'home', " + candidates + ")");
  const std::string event = core::new_id().to_string();
  // Builds the insert of one event. The entity id is new each time and the wall time is fixed, so
  // cases differ only in the arguments passed.
  auto sync_event = [&](const std::string& dev, const std::string& id, const std::string& type,
                        const std::string& op, int counter) {
    return "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, hlc_wall_ms, "
           "hlc_counter) VALUES ('" +
           id + "', '" + owner + "', '" + dev + "', '" + type + "', gen_random_uuid(), '" + op + "', 1, " +
           std::to_string(counter) + ")";
  };
  // The stored event that the sync_events_idempotent case sends again unchanged.
  exec(sync_event(device, event, "message", "append", 0));
  // A bytea expression of n bytes of 0xab: key_of(31) and key_of(33) lie one byte either side of
  // the 32 that a public key needs.
  auto key_of = [](int n) { return "decode(repeat('ab', " + std::to_string(n) + "), 'hex')"; };

  struct Case {
    std::string sql;
    std::string constraint;
  };
  // Apart from the rule under test, the values are kept valid, since the server reports only the
  // first constraint that fails. The platform case, for example, has a key of the right length and
  // differs in the capital of "Linux" alone. A list holding a single candidate is already refused
  // by memory_conflicts_candidates_nonempty.
  const std::vector<Case> cases = {
      {"INSERT INTO users (id, display_name, is_owner) VALUES (gen_random_uuid(), 'Second', true)",
       "users_single_owner_idx"},
      {"INSERT INTO users (id, display_name) VALUES (gen_random_uuid(), '   ')",
       "users_display_name_not_blank"},
      {"INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) VALUES "
       "(gen_random_uuid(), '" +
           owner + "', 'a', 'linux', " + key_of(31) + ", 'f')",
       "devices_public_key_len"},
      {"INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) VALUES "
       "(gen_random_uuid(), '" +
           owner + "', 'a', 'linux', " + key_of(33) + ", 'f')",
       "devices_public_key_len"},
      {"INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) VALUES "
       "(gen_random_uuid(), '" +
           owner + "', 'a', 'linux', decode(repeat('01', 32), 'hex'), 'f')",
       "devices_public_key_unique"},
      {"INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) VALUES "
       "(gen_random_uuid(), '" +
           owner + "', 'a', 'Linux', " + key_of(32) + ", 'f')",
       "devices_platform_check"},
      {"UPDATE devices SET status = 'lost' WHERE id = '" + device + "'", "devices_status_check"},
      {"INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES (gen_random_uuid(), '" +
           device + "', " + key_of(31) + ", now())",
       "device_sessions_token_hash_len"},
      {"INSERT INTO auth_challenges (id, device_id, challenge, expires_at) VALUES (gen_random_uuid(), '" +
           device + "', " + key_of(16) + ", now())",
       "auth_challenges_len"},
      {sync_event(device, event, "message", "append", 0), "sync_events_idempotent"},
      {sync_event(device, core::new_id().to_string(), "message", "upsert", 0), "sync_events_op_check"},
      {sync_event(device, core::new_id().to_string(), "message", "append", -1),
       "sync_events_hlc_counter_non_negative"},
      {sync_event(device, core::new_id().to_string(), "  ", "append", 0),
       "sync_events_entity_type_not_blank"},
      {"INSERT INTO control_state (id) VALUES (2)", "control_state_singleton"},
      {"INSERT INTO control_state (id) VALUES (1)", "control_state_pkey"},
      {"INSERT INTO memory_items (id, user_id, kind, key) VALUES (gen_random_uuid(), '" + owner +
           "', 'fact', 'home')",
       "memory_items_live_key_idx"},
      {"INSERT INTO memory_conflicts (id, item_id, user_id, key, candidates) VALUES (gen_random_uuid(), '" +
           item + "', '" + owner + "', 'home', " + candidates + ")",
       "memory_conflicts_one_open_idx"},
      {"INSERT INTO memory_conflicts (id, item_id, user_id, key, candidates, state) VALUES "
       "(gen_random_uuid(), '" +
           item + "', '" + owner + "', 'home', '[{\"value\": 1}]'::jsonb, 'resolved')",
       "memory_conflicts_candidates_nonempty"},
      {"INSERT INTO files (id, user_id, name, content_hash, size_bytes) VALUES (gen_random_uuid(), '" +
           owner + "', ' ', '', 0)",
       "files_name_not_blank"},
      {"INSERT INTO audit_logs (action) VALUES ('')", "audit_logs_action_not_blank"},
  };
  for (const auto& c : cases) {
    auto refused = refusal(c.sql);
    // Stops at the first accepted statement: refusal() has then committed it, and the extra row
    // could change the outcome of the cases after it.
    ASSERT_TRUE(refused) << "accepted: " << c.sql;
    // The server puts the constraint's name in double quotes. Searching with the quotes keeps a
    // name from matching as part of a longer one.
    EXPECT_NE(refused->find("\"" + c.constraint + "\""), std::string::npos) << *refused;
  }

  // What the rules allow.
  EXPECT_EQ(refusal("INSERT INTO users (id, display_name) VALUES (gen_random_uuid(), 'Guest')"),
            std::nullopt);
  // The same event id from another device is a different event: uniqueness covers the device as
  // well as the id.
  EXPECT_EQ(refusal(sync_event(other_device, event, "message", "append", 0)), std::nullopt);
  // Marking the item deleted frees its key. This has to come before the next insert, which is the
  // statement refused above as a duplicate.
  EXPECT_EQ(refusal("UPDATE memory_items SET deleted_at = now() WHERE id = '" + item + "'"), std::nullopt);
  EXPECT_EQ(refusal("INSERT INTO memory_items (id, user_id, kind, key) VALUES (gen_random_uuid(), '" + owner +
                    "', 'fact', 'home')"),
            std::nullopt);
}

// Gives one device and its owner a row in each dependent table, then deletes the device and the
// owner in turn to see which rows go and which stay with their reference cleared.
TEST_F(ConstraintTest, DeletionsCascadeOrKeepAuthoredRows) {
  const auto owner = add_user(true);
  const auto device = add_device(owner, 1);
  const auto conversation = core::new_id().to_string();
  exec("INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES (gen_random_uuid(), '" +
       device + "', decode(repeat('cd', 32), 'hex'), now())");
  exec("INSERT INTO auth_challenges (id, device_id, challenge, expires_at) VALUES (gen_random_uuid(), '" +
       device + "', decode(repeat('cd', 32), 'hex'), now())");
  exec("INSERT INTO sync_cursors (device_id) VALUES ('" + device + "')");
  exec(
      "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, hlc_wall_ms, "
      "hlc_counter) "
      "VALUES (gen_random_uuid(), '" +
      owner + "', '" + device + "', 'message', gen_random_uuid(), 'append', 1, 0)");
  // Created before the message, which refers to it by this id.
  exec("INSERT INTO conversations (id, user_id, created_by_device_id) VALUES ('" + conversation + "', '" +
       owner + "', '" + device + "')");
  exec(
      "INSERT INTO messages (id, conversation_id, user_id, device_id, role, content, hlc_wall_ms, "
      "hlc_counter) "
      "VALUES (gen_random_uuid(), '" +
      conversation + "', '" + owner + "', '" + device + "', 'user', 'hi', 1, 0)");
  exec("INSERT INTO audit_logs (user_id, device_id, action) VALUES ('" + owner + "', '" + device +
       "', 'device.enrolled')");

  // The device goes first, while its user still exists, so the effects of the two deletions can be
  // told apart.
  exec("DELETE FROM devices WHERE id = '" + device + "'");
  // Counts cannot be negative, so a sum of zero means that all four tables are empty.
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM device_sessions) + (SELECT count(*) FROM auth_challenges) + "
                   "(SELECT count(*) FROM sync_cursors) + (SELECT count(*) FROM sync_events)"),
            "0");
  // The message outlives the device that wrote it; only its device_id becomes null.
  EXPECT_EQ(scalar("SELECT count(*) FROM messages WHERE device_id IS NULL"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM conversations WHERE created_by_device_id IS NULL"), "1");

  exec("DELETE FROM users WHERE id = '" + owner + "'");
  // Deleting the user does remove the content that survived the loss of the device.
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM conversations) + (SELECT count(*) FROM messages)"), "0");
  // The audit row outlasts both deletions, with neither reference left but the action still on
  // record.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs WHERE user_id IS NULL AND device_id IS NULL"), "1");
}
