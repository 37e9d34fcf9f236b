#pragma once
// One kiv-service on a fresh home, run for one test; the names of the shared test support the service
// tests use.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::service::test {

using testing::HeaderList;
using testing::http;
using testing::HttpReply;
using testing::read_file;
using testing::request_text;
using testing::send_request;
using testing::service_env;
using testing::ServiceProcess;
using testing::TempDir;

class RunningService : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    start_service();
  }
  // Stops the service (as TearDown does) and starts another on the same home.
  void restart_service() {
    service_->signal(SIGINT);
    ASSERT_EQ(service_->wait(), 0);
    start_service();
  }
  void start_service() {
    auto env = service_env(home_);
    for (auto& more : extra_env()) env.push_back(std::move(more));
    service_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--bind", "127.0.0.1:0", "--no-watch"}, std::move(env), tmp_.path());
    port_ = service_->wait_for_port();
    ASSERT_NE(port_, 0) << service_->err();
    token_ = read_file(home_ / "service-token");
  }
  void TearDown() override {
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(), 0);
  }
  // Variables a fixture adds to the service's environment.
  virtual std::vector<std::string> extra_env() const { return {}; }

  TempDir tmp_;
  std::filesystem::path home_;
  std::unique_ptr<ServiceProcess> service_;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace kiv::service::test
