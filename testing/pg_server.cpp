/*
 * Settles once per test program which PostgreSQL server its tests use, then gives tests databases
 * on it. A global test environment fills one shared state with a server URL, a reason for having
 * none, or the mark that the programs are missing. PgTest reads that state in SetUp, and records
 * the name of each database it creates so that TearDown can drop it.
 */
#include "testing/pg_server.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pqxx/pqxx>
#include <random>
#include <vector>

#include "testing/throwaway.hpp"

// libpqxx 6.4 loses a libpq result when a query meets a broken connection; the leak is the
// library's, and the tests break connections on purpose. Read only by LeakSanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpqxx\n";
}

namespace kiv::testing {

namespace {

struct ServerState {
  std::string url;
  std::string problem;
  bool absent = false;
  std::unique_ptr<ThrowawayServer> own;  // set when this process started the server
};

ServerState& state() {
  static ServerState s;
  return s;
}

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ServerState& s = state();
    // The file holds a directory on its first line and the URL on its second; the directory is
    // read only to get past it. A file that cannot be opened or lacks a URL falls through to
    // starting a server here.
    if (const char* file = std::getenv("KIV_PG_TEST_STATE"); file != nullptr) {
      std::ifstream in(file);
      std::string dir;
      if (in && std::getline(in, dir) && std::getline(in, s.url) && !s.url.empty()) return;
      s.url.clear();
    }
    if (!postgres_binaries_present()) {
      s.absent = true;
      return;
    }
    auto started = ThrowawayServer::start("kiv-pg-test.");
    if (!started) {
      s.problem = std::move(started.error());
      return;
    }
    s.own = std::move(*started);
    s.url = s.own->url();
  }

  void TearDown() override { state().own.reset(); }
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the environment and deletes it.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

std::string database_url(const std::string& base, const std::string& name) {
  auto slash = base.rfind('/');
  // Replaces whatever follows the last slash: with the name "x", a base ending in ":5432/kiv"
  // becomes one ending in ":5432/x".
  return base.substr(0, slash + 1) + name;
}

}  // namespace

const std::string& server_url() {
  return state().url;
}
const std::string& server_problem() {
  return state().problem;
}
bool binaries_absent() {
  return state().absent;
}

void PgTest::SetUp() {
  if (binaries_absent()) {
    if (postgres_required())
      FAIL() << "PostgreSQL 15 binaries not found in /usr/lib/postgresql/15/bin, and CI is set";
    GTEST_SKIP()
        << "PostgreSQL 15 binaries not found in /usr/lib/postgresql/15/bin; skipping the PostgreSQL tests";
  }
  ASSERT_FALSE(server_url().empty()) << "no PostgreSQL server for the tests: " << server_problem();
  url = create_database();
}

std::string PgTest::another_database() {
  return create_database();
}

std::string PgTest::create_database() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The counter separates databases within one process; the process id and random part separate
  // processes sharing a server, as in "kiv_t_4242_0_51733".
  auto name = "kiv_t_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
              std::to_string(rd() % 100000);
  pqxx::connection admin(server_url());
  // PostgreSQL refuses CREATE DATABASE inside a transaction block, hence the nontransaction.
  pqxx::nontransaction tx(admin);
  tx.exec("CREATE DATABASE " + tx.quote_name(name) + " TEMPLATE template0");
  names_.push_back(name);
  return database_url(server_url(), name);
}

void PgTest::TearDown() {
  for (const auto& name : names_) {
    // Caught per database, so that one failed drop is reported and the rest are still tried.
    try {
      pqxx::connection admin(server_url());
      pqxx::nontransaction tx(admin);
      // FORCE ends sessions still connected to the database, which would otherwise make the drop
      // fail.
      tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(name) + " WITH (FORCE)");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "could not drop the test database: " << e.what();
    }
  }
  names_.clear();
}

}  // namespace kiv::testing
