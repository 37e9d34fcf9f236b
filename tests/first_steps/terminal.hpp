#pragma once
// A shell standing for one terminal of a person: bash reading the commands the test types through a
// FIFO, so that what one command sets (an export, a variable) holds for the next. Each command's
// output, error and exit status are kept in files of their own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace kiv::first_steps::test {

namespace fs = std::filesystem;

struct Typed {
  int status = -1;  // -1: still running
  std::string out;
  std::string err;
};

// A command started as a job of its own process group, as `&` starts it in a terminal with job control.
struct Job {
  std::string command;
  pid_t group = -1;
  fs::path out;
  fs::path err;
  fs::path status;
};

class Terminal {
 public:
  // `env` is the shell's whole environment; it starts in `cwd` and keeps its files in `dir`.
  Terminal(const fs::path& dir, const fs::path& cwd, std::vector<std::string> env);
  ~Terminal();  // ends the shell and kills every job that still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Runs `command` to its end (none when it has not ended within `limit`).
  std::optional<Typed> run(const std::string& command, std::chrono::milliseconds limit);
  Job start(const std::string& command);

  static Typed seen(const Job& job);
  // The job's status once it has ended, none when it has not within `limit`.
  static std::optional<int> wait(const Job& job, std::chrono::milliseconds limit);
  // Waits until the job's output holds `text`; false when the job ended first or `limit` passed.
  static bool wait_for(const Job& job, const std::string& text, std::chrono::milliseconds limit);
  // Ctrl-C's stand-in: SIGTERM to the job's process group.
  static void stop(const Job& job);

 private:
  void type(const std::string& text);
  fs::path file(int n, const char* suffix) const;

  fs::path dir_;
  int fifo_ = -1;
  std::unique_ptr<testing::ChildProcess> shell_;
  int next_ = 0;
  std::vector<Job> jobs_;
};

}  // namespace kiv::first_steps::test
