/*
 * Checks the level chosen for a filter and target as a pure function, then that a logger already
 * handed out changes with the filter.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"

namespace kiv::log {
namespace {

TEST(LogFilter, MostSpecificDirectiveWins) {
  using spdlog::level::level_enum;
  struct Case {
    std::string_view filter, target;
    level_enum level;
  };
  // "kivx" and the empty filter match no directive and so expect the error level.
  const Case cases[] = {
      {"info", "kiv::local", level_enum::info},
      {"warn,kiv=info", "kiv::local", level_enum::info},
      {"kiv=info,kiv::local=debug", "kiv::local::sync", level_enum::debug},
      {"kiv=info,kiv::local=debug", "kiv::server", level_enum::info},
      {"kiv=info", "kivx", level_enum::err},
      {"kiv=info,http=warn", "http", level_enum::warn},
      {"debug,http=off", "http", level_enum::off},
      {"", "x", level_enum::err},
  };
  for (const auto& c : cases)
    EXPECT_EQ(level_for(c.filter, c.target), c.level) << c.filter << " / " << c.target;
}

TEST(LogFilter, LoggersFollowTheFilter) {
  set_filter("kiv=debug");
  auto logger = get("kiv::test");
  EXPECT_EQ(logger->level(), spdlog::level::debug);
  // The handle is not fetched again: set_filter itself must update it. This filter stays in the
  // process-wide registry after the test.
  set_filter("kiv=warn");
  EXPECT_EQ(logger->level(), spdlog::level::warn);
}

}  // namespace
}  // namespace kiv::log
