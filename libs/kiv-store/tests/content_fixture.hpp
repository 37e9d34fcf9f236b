#pragma once
// A fresh centre database with one owner and two of its devices, plus shortcuts for running the
// content stores in a transaction of their own, as the materialiser does.

#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "kiv-core/uuid.hpp"
#include "kiv-store/savepoint.hpp"
#include "store_test.hpp"

namespace kiv::store::test {

class ContentTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    user_text = add_user(true);
    user = core::parse_uuid_text(user_text).value();
    laptop_text = add_device(user_text, 1);
    laptop = core::parse_uuid_text(laptop_text).value();
    phone_text = add_device(user_text, 2);
    phone = core::parse_uuid_text(phone_text).value();
  }

  // A scalar as text, "NULL" for SQL NULL.
  std::string value(const std::string& sql) {
    auto r = exec(sql);
    if (r.empty()) return "<no row>";
    return r[0][0].is_null() ? "NULL" : r[0][0].c_str();
  }
  std::string count(const std::string& table) { return value("SELECT count(*) FROM " + table); }

  std::string user_text, laptop_text, phone_text;
  core::Uuid user, laptop, phone;
};

}  // namespace kiv::store::test
