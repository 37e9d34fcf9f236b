#pragma once
// A fresh centre database with one owner and two of its devices, plus shortcuts for running the
// content stores in a transaction of their own, as the materialiser does.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <pqxx/pqxx>
#include <random>
#include <string_view>

#include "kiv-core/uuid.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/savepoint.hpp"
#include "kiv-store/sync_engine.hpp"
#include "pg/executor.hpp"
#include "pg/pool.hpp"
#include "store_test.hpp"
#include "testing/run.hpp"

namespace kiv::store::test {

class ContentTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    user_text = add_user(true);
    user = core::parse_uuid_text(user_text).value();
    laptop_text = add_device(user_text, 1);
    laptop = core::parse_uuid_text(laptop_text).value();
    phone_text = add_device(user_text, 2);
    phone = core::parse_uuid_text(phone_text).value();
  }

  // A scalar as text, "NULL" for SQL NULL.
  std::string value(const std::string& sql) {
    auto r = exec(sql);
    if (r.empty()) return "<no row>";
    return r[0][0].is_null() ? "NULL" : r[0][0].c_str();
  }
  std::string count(const std::string& table) { return value("SELECT count(*) FROM " + table); }

  std::string user_text, laptop_text, phone_text;
  core::Uuid user, laptop, phone;
};

// The sync engine's calls as the routes make them: on an executor over a pool of one connection.
class EngineCalls {
 public:
  explicit EngineCalls(const std::string& url)
      : pool_(pg::Pool::open(url, pg::PoolOptions{.max_connections = 1}).value()), executor_(pool_, 1) {}

  Outcome<PullOutcome> pull(const TokenHash& hash, std::int64_t since, std::optional<std::uint32_t> limit) {
    return kiv::testing::run(SyncEngine{}.pull(executor_, hash, since, limit));
  }
  Outcome<PushOutcome> push(const TokenHash& hash, const std::vector<sync::NewEvent>& events) {
    return kiv::testing::run(SyncEngine{}.push(executor_, hash, events));
  }
  // fn(pqxx::connection&) on the pool's one connection, the one the calls above use.
  template <class Fn>
  auto on_connection(Fn fn) {
    return kiv::testing::run(executor_.run(std::move(fn)));
  }

 private:
  pg::Pool pool_;
  pg::Executor executor_;
};

// The same with the session of the owner's trusted laptop, as a push or pull of it runs.
class SessionTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    session.user_id = user;
    session.device_id = laptop;
    session.device_status = "trusted";
    session.token_hash = session_hash(laptop_text, 0xab);
  }

  // The hash of a live session of the device, stored under a hash of bytes `fill`.
  TokenHash session_hash(const std::string& device, std::uint8_t fill) {
    TokenHash hash{};
    hash.fill(fill);
    exec("INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES (gen_random_uuid(), '" +
         device + "', decode(repeat('" + fmt::format("{:02x}", fill) +
         "', 32), 'hex'), now() + interval '1 hour') ON CONFLICT DO NOTHING");
    return hash;
  }

  AuthSession session;
};

// The seed of a test's random choices, KIV_TEST_SEED's when set; printed with what it draws.
inline std::uint64_t test_seed(std::string_view what) {
  std::uint64_t seed = std::random_device{}();
  if (const char* text = std::getenv("KIV_TEST_SEED"); text && *text) seed = std::strtoull(text, nullptr, 10);
  std::cout << what << " seed " << seed << " (repeat with KIV_TEST_SEED=" << seed << ")" << std::endl;
  return seed;
}

}  // namespace kiv::store::test
