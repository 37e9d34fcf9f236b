#pragma once
// The PostgreSQL server of the tests: the CTest fixture's, or one started for this process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/throwaway.hpp"

namespace kiv::testing {

// URL of the server's database "kiv"; empty when no server could be had.
const std::string& server_url();
// Why there is no server: empty when there is one.
const std::string& server_problem();
// True when the PostgreSQL binaries are missing: the tests then skip, unless postgres_required().
bool binaries_absent();

// A database of its own for each test, dropped at the end of the test.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A further database of the test's own on the same server, dropped with the first; its URL.
  std::string another_database();

  std::string url;  // of the test's database

 private:
  std::string create_database();

  std::vector<std::string> names_;
};

}  // namespace kiv::testing
