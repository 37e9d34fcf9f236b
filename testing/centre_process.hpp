#pragma once
// The real kiv-server program, started with an explicit environment; its standard error is collected.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "testing/event_deadline.hpp"

namespace kiv::testing {

using Env = std::map<std::string, std::string>;

class CentreProcess {
 public:
  explicit CentreProcess(const Env& env);
  CentreProcess(const CentreProcess&) = delete;
  CentreProcess& operator=(const CentreProcess&) = delete;
  // Kills the program when it still runs.
  ~CentreProcess();

  // Waits until standard error holds `needle`; false when it did not come in time or the program ended.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout = kEventDeadline);
  // Waits for "listening addr=...:PORT" and gives the port (0 when it did not come).
  std::uint16_t wait_listening();
  // The program's exit status once it has ended, none when it is still running after `timeout`
  // (-1 when ended by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kEventDeadline);
  void signal(int sig);
  // Everything written to standard error so far.
  std::string output();

 private:
  void read_loop(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool closed_ = false;
  std::optional<int> status_;
};

// Runs the program to its end (it must end within 20 s) and gives its exit status and standard error.
std::pair<int, std::string> run_to_end(const Env& env);

}  // namespace kiv::testing
