#pragma once
// Shared helpers of the core tests: a temporary home with a state on it, results that must succeed,
// and a way to run a coroutine to its end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "local/state.hpp"
#include "replica/db.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local::test {

namespace fs = std::filesystem;

template <class T>
T must(core::Result<T> result) {
  if (!result) throw std::runtime_error("unexpected failure: " + result.error().joined());
  return std::move(*result);
}
inline void must(core::Status status) {
  if (!status) throw std::runtime_error("unexpected failure: " + status.error().joined());
}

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

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh home directory with a state on it; everything is removed afterwards.
class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-local-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    home_ = dir_ / "home";
    state_ = must(LocalState::create(home_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  sqlite::Connection db() const { return must(replica::open_local_db(replica::db_path(home_))); }

  fs::path dir_;
  fs::path home_;
  LocalState state_;
};

// Runs one coroutine on a private io_context until it has finished.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace kiv::local::test
