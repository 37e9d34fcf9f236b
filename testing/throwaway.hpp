#pragma once
// A PostgreSQL server of its own for the tests and the benchmarks: scripts/pg starts it in a
// fresh directory, and dropping the object stops it and removes the directory.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::testing {

// Runs a program with an explicit argv (no shell, looked up on PATH); its exit status (-1 when it could
// not run or did not exit normally) and standard output.
std::pair<int, std::string> run_program(const std::vector<std::string>& argv);

// True when the PostgreSQL 15 programs are installed (in /usr/lib/postgresql/15/bin).
bool postgres_binaries_present();
// True when the environment variable CI is set (not empty): a test that needs PostgreSQL then fails
// where it would skip without the programs.
bool postgres_required();

class ThrowawayServer {
 public:
  // In a new directory "/tmp/<prefix>XXXXXX" (short: the server's socket lives in it).
  static std::expected<std::unique_ptr<ThrowawayServer>, std::string> start(std::string_view prefix);
  ~ThrowawayServer();
  ThrowawayServer(const ThrowawayServer&) = delete;
  ThrowawayServer& operator=(const ThrowawayServer&) = delete;

  const std::string& url() const { return url_; }  // of its database "kiv"
  const std::string& dir() const { return dir_; }

  // Stops the server (fast shutdown: open connections are cut), and starts it again on its port.
  bool stop();
  bool start_again();

 private:
  ThrowawayServer(std::string dir, std::string url, std::string port)
      : dir_(std::move(dir)), url_(std::move(url)), port_(std::move(port)) {}
  std::string dir_;
  std::string url_;
  std::string port_;
};

}  // namespace kiv::testing
