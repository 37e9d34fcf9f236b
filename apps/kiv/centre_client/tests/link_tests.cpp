// The network centre as the service keeps it: given a home executor, its calls run there.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>

#include "centre_client/link.hpp"
#include "testing/fake_centre.hpp"

namespace kiv::centre_client {
namespace {

namespace asio = boost::asio;

TEST(NetworkCentre, CallsWaitForTheHomeExecutorWhoeverAwaitsThem) {
  const std::vector<std::pair<std::string, std::string>> routes = {{"GET", "/v1/control"}};
  testing::FakeCentre fake(routes);
  fake.answer(200, R"({"global_stop":true,"reason":"fire","updated_at":"2026-03-01T10:00:00Z"})");
  asio::io_context home;
  asio::io_context caller;
  auto centre = network_centres("kiv-service/0.1.0")->at(fake.url(), home.get_executor());
  ASSERT_TRUE(centre);

  std::optional<core::Result<sync::ControlStateResponse>> got;
  asio::co_spawn(
      caller, [&]() -> asio::awaitable<void> { got = co_await (*centre)->control("tok"); }, asio::detached);
  // Nothing is sent while the home executor runs nothing.
  caller.run_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(got);
  EXPECT_TRUE(fake.seen().empty());

  auto work = asio::make_work_guard(home);
  std::thread runner([&] { home.run(); });
  caller.run();
  work.reset();
  home.stop();
  runner.join();
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got) << got->error().joined();
  EXPECT_EQ((*got)->reason, "fire");
  EXPECT_EQ(fake.seen().size(), 1u);
}

}  // namespace
}  // namespace kiv::centre_client
