/*
 * Gives a test real processes to work with: setup starts a centre on the database that PgTest
 * provides, and device() enrols devices with it and starts their services, all under one temporary
 * directory. Teardown prints the logs if the test failed, then ends the devices, the centre and
 * the database in that order.
 */
#pragma once
// The fixture of the end-to-end tests: a fresh database, a running centre on it and devices on demand.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "system_harness.hpp"
#include "testing/pg_server.hpp"
#include "testing/service_process.hpp"

namespace kiv::system::test {

class SystemTest : public testing::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // A fatal failure or skip in the base returns from the base's SetUp alone, so it is checked
    // before a centre is started.
    if (IsSkipped() || HasFatalFailure()) return;
    centre = std::make_unique<Centre>(url, tmp.path() / "centre");
    ASSERT_TRUE(centre->start()) << centre->output();
  }
  void TearDown() override {
    if (HasFailure()) {
      for (auto& d : devices) std::cerr << "---- " << d->name() << " service log\n" << d->service_log();
      if (centre) {
        if (auto st = centre->ended()) std::cerr << "---- the centre ended by itself, status " << *st << "\n";
        std::cerr << "---- centre log (tail)\n" << tail(centre->output());
      }
    }
    devices.clear();
    if (centre) centre->stop(SIGKILL);
    centre.reset();
    PgTest::TearDown();
  }

  // An enrolled, logged-in device whose service is running.
  Device& device(const std::string& name, DeviceOptions options = {}) {
    // Held by pointer, so references handed out earlier stay valid when the vector grows.
    devices.push_back(std::make_unique<Device>(*centre, tmp.path() / name, name, options));
    auto& d = *devices.back();
    EXPECT_TRUE(d.start()) << d.service_log();
    return d;
  }

  static std::string tail(const std::string& text, std::size_t n = 4000) {
    return text.size() <= n ? text : text.substr(text.size() - n);
  }

  testing::TempDir tmp;
  std::unique_ptr<Centre> centre;
  std::vector<std::unique_ptr<Device>> devices;
};

}  // namespace kiv::system::test
