#pragma once
// A program run as a child process with the environment the test gives, its standard output and
// error kept in files.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/tests/support.hpp"

namespace kiv::desktop::test {

using process::test::TempDir;

std::string read_file(const std::filesystem::path& path);

class ChildProcess {
 public:
  // `env` is the child's whole environment ("NAME=value").
  ChildProcess(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
               const std::filesystem::path& out_dir);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once the child has ended (128 + the signal when killed by one); none if it has
  // not ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string out() const { return read_file(out_); }
  // The first match of `pattern`'s group 1 in the standard output, once it is there; none when the
  // child ended first or `timeout` passed.
  std::optional<std::string> wait_for_output(const std::string& pattern, std::chrono::milliseconds timeout);
  std::string err() const { return read_file(err_); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

}  // namespace kiv::desktop::test
