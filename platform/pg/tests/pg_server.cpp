#include "pg_server.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <random>
#include <vector>

// libpqxx 6.4 loses a libpq result when a query meets a broken connection; the leak is the
// library's, and the tests break connections on purpose. Read only by LeakSanitizer builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpqxx\n"; }

namespace kiv::pg::test {

namespace {

constexpr const char* kInitdb = "/usr/lib/postgresql/15/bin/initdb";

struct ServerState {
  std::string url;
  std::string problem;
  bool absent = false;
  std::string own_dir;  // set when this process started the server
};

ServerState& state() {
  static ServerState s;
  return s;
}

// Runs a program with explicit arguments; gives its exit status and standard output.
int run(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
    if (out != nullptr) out->append(buf, static_cast<std::size_t>(n));
  }
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ServerState& s = state();
    if (const char* file = std::getenv("KIV_PG_TEST_STATE"); file != nullptr) {
      std::ifstream in(file);
      std::string dir;
      if (in && std::getline(in, dir) && std::getline(in, s.url) && !s.url.empty()) return;
      s.url.clear();
    }
    if (access(kInitdb, X_OK) != 0) {
      s.absent = true;
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kiv-pg-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      s.problem = "could not make a temporary directory";
      return;
    }
    s.own_dir = pattern;
    std::string out;
    int rc = run({"/bin/bash", KIV_PG_THROWAWAY, "start", s.own_dir}, &out);
    if (rc != 0) {
      s.problem = "scripts/pg-throwaway start failed with status " + std::to_string(rc);
      return;
    }
    s.url = trim(out);
  }

  void TearDown() override {
    ServerState& s = state();
    if (s.own_dir.empty()) return;
    run({"/bin/bash", KIV_PG_THROWAWAY, "stop", s.own_dir}, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(s.own_dir, ec);
  }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

std::string database_url(const std::string& base, const std::string& name) {
  auto slash = base.rfind('/');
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
  if (binaries_absent())
    GTEST_SKIP()
        << "PostgreSQL 15 binaries not found in /usr/lib/postgresql/15/bin; skipping the PostgreSQL tests";
  ASSERT_FALSE(server_url().empty()) << "no PostgreSQL server for the tests: " << server_problem();
  static std::atomic<int> counter{0};
  std::random_device rd;
  name_ = "kiv_t_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
          std::to_string(rd() % 100000);
  pqxx::connection admin(server_url());
  pqxx::nontransaction tx(admin);
  tx.exec("CREATE DATABASE " + tx.quote_name(name_) + " TEMPLATE template0");
  url = database_url(server_url(), name_);
}

void PgTest::TearDown() {
  if (name_.empty()) return;
  try {
    pqxx::connection admin(server_url());
    pqxx::nontransaction tx(admin);
    tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(name_) + " WITH (FORCE)");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "could not drop the test database: " << e.what();
  }
}

}  // namespace kiv::pg::test
