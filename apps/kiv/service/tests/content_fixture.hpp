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

#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "http_probe.hpp"
#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-sync/payloads.hpp"
#include "replica/conflicts.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/files.hpp"
#include "replica/messages.hpp"
#include "replica/outbox.hpp"
#include "service_process.hpp"

namespace kiv::service::test {

namespace fs = std::filesystem;

struct Reply {
  unsigned status = 0;
  std::string body;
  json::Value json;
};

class Content : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    service_ = std::make_unique<ServiceProcess>(std::vector<std::string>{"--bind", "127.0.0.1:0", "--no-watch"},
                                                service_env(home_), tmp_.path());
    port_ = service_->wait_for_port();
    ASSERT_NE(port_, 0) << service_->err();
    token_ = read_file(home_ / "service-token");
    enroll(device_);
  }
  void TearDown() override {
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(), 0);
  }

  void enroll(std::optional<core::Uuid> device) {
    home::Identity identity;
    identity.secret = "c2VjcmV0";
    identity.name = "test";
    identity.platform = "linux";
    identity.device_id = device;
    identity.created_at = core::now_utc();
    ASSERT_TRUE(home::save_identity(home_, identity).has_value());
  }

  Reply send(std::string_view method, std::string_view target, std::string_view body = {}) const {
    HeaderList headers{{"Authorization", "Bearer " + token_}};
    if (method == "POST") headers.emplace_back("Content-Type", "application/json");
    auto r = http(port_, method, target, headers, body);
    Reply out{r.status, r.body, json::Value()};
    if (auto v = json::parse_value(r.body)) out.json = std::move(*v);
    return out;
  }
  Reply post(std::string_view target, std::string_view body) const { return send("POST", target, body); }
  Reply get(std::string_view target) const { return send("GET", target); }
  Reply post_json(std::string_view target, const json::Value& body) const { return post(target, json::to_text(body)); }

  sqlite::Connection db() const {
    auto c = replica::open_local_db(replica::db_path(home_));
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  std::vector<sync::NewEvent> outbox() const {
    auto c = db();
    return replica::read_outbox(c, 100000).value();
  }
  std::int64_t count(std::string_view sql) const {
    auto c = db();
    auto stmt = c.prepare(sql);
    if (!stmt || !stmt->expect_row()) {
      ADD_FAILURE() << sql;
      return -1;
    }
    return stmt->column_int64(0).value_or(-1);
  }
  void exec(std::string_view sql) const {
    auto c = db();
    ASSERT_TRUE(c.execute(sql).has_value()) << sql;
  }

  TempDir tmp_;
  fs::path home_;
  std::unique_ptr<ServiceProcess> service_;
  std::uint16_t port_ = 0;
  std::string token_;
  core::Uuid device_ = core::new_id();
};

inline std::string error_of(std::string_view text) { return json::to_text(json::Value{{"error", std::string(text)}}); }

}  // namespace kiv::service::test
