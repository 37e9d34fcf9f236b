#pragma once
// A PostgreSQL database of the test's own with the centre's schema applied, and plain SQL helpers.

#include <string>

#include "testing/pg_server.hpp"

namespace kiv::testing {

class CentreDbTest : public PgTest {
 protected:
  void SetUp() override;

  // Runs `sql` outside a transaction block.
  void exec(const std::string& sql);
  // The first column of the first row; "NULL" for a null.
  std::string scalar(const std::string& sql);
};

}  // namespace kiv::testing
