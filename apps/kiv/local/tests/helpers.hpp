#pragma once
// Shared helpers of the core tests: a temporary home with a state on it, results that must succeed,
// and a way to run a coroutine to its end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-home/session.hpp"
#include "local/base/state.hpp"
#include "replica/db.hpp"
#include "sqlite/transaction.hpp"
#include "testing/centre_double.hpp"
#include "testing/must.hpp"
#include "testing/run.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::local::test {

namespace fs = std::filesystem;

using kiv::testing::must;

// A write transaction that must begin, and its commit that must succeed.
inline sqlite::Transaction write_tx(sqlite::Connection& db) {
  auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
  if (!tx) throw std::runtime_error("could not begin a transaction");
  return std::move(*tx);
}
inline void commit(sqlite::Transaction& tx) {
  if (!tx.commit()) throw std::runtime_error("could not commit");
}

inline core::UtcTime at(std::string_view text) {
  return *core::parse_rfc3339(text);
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A fresh home directory with a state on it; everything is removed afterwards.
class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    state_ = must(LocalState::create(home_, testing::unavailable_centres()));
  }

  sqlite::Connection db() const { return must(replica::open_local_db(replica::db_path(home_))); }
  // A session at the server that ends in an hour.
  void log_in(const std::string& server = "https://centre.example") const {
    auto when = core::now_utc();
    when.seconds += 3600;
    must(home::save_session(home_, home::Session{server, "tok", when, std::nullopt}));
  }

  testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  fs::path home_;
  LocalState state_;
};

using kiv::testing::read_file;
using kiv::testing::run;

}  // namespace kiv::local::test
