#pragma once
// A fresh database per test with the centre's schema applied, and plain SQL helpers.

#include <gtest/gtest.h>

#include <optional>
#include <pqxx/pqxx>
#include <string>

#include "kiv-core/uuid.hpp"
#include "kiv-store/schema.hpp"
#include "pg/transaction.hpp"
#include "testing/pg_server.hpp"

namespace kiv::store::test {

class StoreTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn.emplace(url);
    if (migrate_in_setup) {
      auto applied = apply_migrations(*conn);
      ASSERT_TRUE(applied) << applied.error().text();
    }
  }
  void TearDown() override {
    statements.reset();
    conn.reset();
    PgTest::TearDown();
  }

  // The transaction object of one store call, each statement committing by itself; it lasts until
  // the next tx(), exec(), refusal() or atomically().
  pqxx::transaction_base& tx() {
    statements.reset();
    return statements.emplace(*conn);
  }

  // fn(pqxx::dbtransaction&) in one transaction of the fixture's connection, as the routes run it.
  template <class Fn>
  auto atomically(Fn fn) {
    statements.reset();
    return pg::with_transaction(*conn, std::move(fn));
  }

  pqxx::result exec(const std::string& sql) {
    statements.reset();
    pqxx::nontransaction t(*conn);
    return t.exec(sql);
  }
  std::string scalar(const std::string& sql) { return exec(sql)[0][0].c_str(); }

  // The server's message when the statement is refused, none when it is accepted.
  std::optional<std::string> refusal(const std::string& sql) {
    statements.reset();
    try {
      pqxx::work tx(*conn);
      tx.exec(sql);
      tx.commit();
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

  // A user, returning its id.
  std::string add_user(bool owner, const std::string& name = "Owner") {
    auto id = core::new_id().to_string();
    exec("INSERT INTO users (id, display_name, is_owner) VALUES ('" + id + "', '" + name + "', " +
         (owner ? "true" : "false") + ")");
    return id;
  }
  // A device of the user with a 32-byte key made of `key_byte`, returning its id.
  std::string add_device(const std::string& user, int key_byte, const std::string& status = "trusted") {
    auto id = core::new_id().to_string();
    exec("INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint, status) VALUES ('" + id +
         "', '" + user + "', 'laptop', 'linux', decode(repeat(lpad(to_hex(" + std::to_string(key_byte) +
         "), 2, '0'), 32), 'hex'), 'sha256:00', '" + status + "')");
    return id;
  }

  bool migrate_in_setup = true;
  std::optional<pqxx::connection> conn;
  std::optional<pqxx::nontransaction> statements;
};

}  // namespace kiv::store::test
