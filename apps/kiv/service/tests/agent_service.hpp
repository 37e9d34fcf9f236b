#pragma once
// The real kiv-service over fake opencode and docker programs: the managed installation written,
// the service started with the fakes first on its PATH, and requests with its token.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "service_fixture.hpp"
#include "testing/fake_agents.hpp"

namespace kiv::service::test {

class AgentService : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return fake_.dir() / "home"; }
  std::filesystem::path install_file() const { return fake_.root() / "install.json"; }

  // The fake opencode installed as the command line does; install.json then names `binary` instead
  // when one is given, or lacks the digest.
  void install(bool with_sha = true, std::string binary = "") const {
    const auto installed = testing::write_managed_install(fake_.root(), fake_.opencode());
    if (with_sha && binary.empty()) return;
    if (binary.empty()) binary = installed.string();
    testing::write_file(install_file(), R"({"root":")" + fake_.root().string() + R"(","binary":")" + binary +
                                            R"(","version":"1.0.0",)" +
                                            (with_sha ? R"("sha256":"ab",)" : "") +
                                            R"("source":"/src","installed_at":"2026-01-02T03:04:05Z"})");
  }

  void start(std::vector<std::string> more_env = {}) {
    auto env = service_env(home());
    env.push_back("PATH=" + fake_.bin().string() + ":/usr/bin:/bin");
    env.insert(env.end(), more_env.begin(), more_env.end());
    service_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--bind", "127.0.0.1:0", "--no-watch"}, env, fake_.dir());
    port_ = service_->wait_for_port();
    ASSERT_NE(port_, 0) << service_->err();
    token_ = read_file(home() / "service-token");
  }
  void TearDown() override {
    if (!service_) return;
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(), 0) << service_->err();
  }

  HeaderList auth() const { return {{"Authorization", "Bearer " + token_}}; }
  // With a body, it goes as JSON.
  HttpReply call(std::string_view method, std::string_view target, std::string_view json_body = {}) const {
    auto headers = auth();
    if (!json_body.empty()) headers.emplace_back("Content-Type", "application/json");
    return http(port_, method, target, headers, json_body);
  }

  testing::FakeTools fake_;
  std::unique_ptr<ServiceProcess> service_;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace kiv::service::test
