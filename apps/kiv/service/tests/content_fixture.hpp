/*
 * Sends HTTP requests to a live service and checks the results by opening the same database beside
 * it. SetUp brings up the base fixture first and then saves an identity into its home. The request
 * helpers all end in send, while the storage helpers go through db, which opens a new connection
 * on each call, so a check sees what the service has committed.
 */
#pragma once
// A running kiv-service on a fresh, enrolled home for the content route tests, with direct access to
// the replica and outbox it writes.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "kiv-sync/payloads.hpp"
#include "replica/conflicts.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/files.hpp"
#include "replica/messages.hpp"
#include "replica/outbox.hpp"
#include "service_fixture.hpp"
#include "testing/home_files.hpp"

namespace kiv::service::test {

namespace fs = std::filesystem;

struct Reply {
  unsigned status = 0;
  std::string body;
  json::Value json;
};

class Content : public RunningService {
 protected:
  void SetUp() override {
    RunningService::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // before going on.
    if (HasFatalFailure()) return;
    enroll(device_);
  }

  // Passing nullopt saves an identity without a device id, which the service treats as not
  // enrolled.
  void enroll(std::optional<core::Uuid> device) { ASSERT_TRUE(testing::save_test_identity(home_, device)); }

  Reply send(std::string_view method, std::string_view target, std::string_view body = {}) const {
    HeaderList headers{{"Authorization", "Bearer " + token_}};
    if (method == "POST") headers.emplace_back("Content-Type", "application/json");
    auto r = http(port_, method, target, headers, body);
    Reply out{r.status, r.body, json::Value()};
    // A body that is not JSON leaves json null; the raw text is still in body.
    if (auto v = json::parse_value(r.body)) out.json = std::move(*v);
    return out;
  }
  Reply post(std::string_view target, std::string_view body) const { return send("POST", target, body); }
  Reply get(std::string_view target) const { return send("GET", target); }
  Reply post_json(std::string_view target, const json::Value& body) const {
    return post(target, json::to_text(body));
  }

  sqlite::Connection db() const {
    auto c = replica::open_local_db(replica::db_path(home_));
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  std::vector<sync::NewEvent> outbox() const {
    auto c = db();
    // The limit is far above what these tests queue, so it stands for the whole outbox.
    return replica::read_outbox(c, 100000).value();
  }
  std::int64_t count(std::string_view sql) const {
    auto c = db();
    auto stmt = c.prepare(sql);
    if (!stmt || !stmt->expect_row()) {
      ADD_FAILURE() << sql;
      // No row count can be -1, so a failed query also fails the caller's comparison.
      return -1;
    }
    return stmt->column_int64(0).value_or(-1);
  }
  void exec(std::string_view sql) const {
    auto c = db();
    ASSERT_TRUE(c.execute(sql).has_value()) << sql;
  }

  core::Uuid device_ = core::new_id();
};

inline std::string error_of(std::string_view text) {
  // The expected body is built with the JSON writer, so tests can compare whole replies, escaping
  // included.
  return json::to_text(json::Value{{"error", std::string(text)}});
}

}  // namespace kiv::service::test
