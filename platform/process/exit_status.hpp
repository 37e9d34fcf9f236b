#pragma once
// How a child process ended, and its text form.

#include <cstdint>
#include <string>

namespace kiv::process {

struct ExitStatus {
  int code = 0;              // the exit code, when it exited by itself (signal 0)
  int signal = 0;            // the signal that ended it, else 0
  bool core_dumped = false;  // with a signal: a core file was written

  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }

  // "exit code: 3"; for a death by a signal "signal: 9 (SIGKILL)", with " (core dumped)" after it
  // when one was written.
  std::string text() const;

  // From a status word of waitpid.
  static ExitStatus from_wait_status(int status);

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

}  // namespace kiv::process
