/*
 * Migrates the test's database during set-up and runs SQL on a fresh connection per call, so
 * session settings do not carry over.
 */
#include "testing/centre_db.hpp"

#include <pqxx/pqxx>

#include "kiv-store/schema.hpp"

namespace kiv::testing {

void CentreDbTest::SetUp() {
  PgTest::SetUp();
  // A skip or fatal failure in the base only returns from its SetUp.
  if (IsSkipped() || HasFatalFailure()) return;
  pqxx::connection c(url);
  auto applied = store::apply_migrations(c);
  ASSERT_TRUE(applied) << applied.error().text();
}

void CentreDbTest::exec(const std::string& sql) {
  pqxx::connection c(url);
  pqxx::nontransaction tx(c);
  tx.exec(sql);
}

std::string CentreDbTest::scalar(const std::string& sql) {
  pqxx::connection c(url);
  pqxx::nontransaction tx(c);
  auto r = tx.exec(sql);
  return r[0][0].is_null() ? "NULL" : r[0][0].c_str();
}

}  // namespace kiv::testing
