#pragma once
// A program run as a child process with the environment the test gives, its standard output and error
// kept in files.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::testing {

class ChildProcess {
 public:
  // `env` is the child's whole environment ("NAME=value"); standard input is /dev/null.
  ChildProcess(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
               const std::filesystem::path& out_dir);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once the child has ended (128 + the signal when killed by one); none if it has
  // not ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Kills the child and waits for its end.
  void kill();
  void signal(int sig) const;
  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // The first match of `pattern`'s group 1 in the standard output, once it is there; none when the
  // child ended first or `timeout` passed.
  std::optional<std::string> wait_for_output(const std::string& pattern, std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

}  // namespace kiv::testing
