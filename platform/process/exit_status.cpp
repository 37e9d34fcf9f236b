#include "process/exit_status.hpp"

#include <fmt/format.h>
#include <string.h>
#include <sys/wait.h>

namespace kiv::process {

namespace {

// "exit code: {}": the code in decimal, or, when the top bit of the 32-bit code is set, "0x" and the
// code in lower-case hexadecimal digits.
std::string exit_code_text(std::uint32_t code) {
  // The top bit picks the form: 3 gives "exit code: 3", 0xC0000005 gives "exit code: 0xc0000005".
  if ((code & 0x80000000u) != 0) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

// "SIGKILL" and the like; "SIG" and the number for a signal without a name.
std::string signal_name(int signal) {
  // The abbreviation comes without its prefix ("KILL"), so "SIG" is put before it.
  if (const char* abbrev = ::sigabbrev_np(signal); abbrev != nullptr) return fmt::format("SIG{}", abbrev);
  return fmt::format("SIG{}", signal);
}

}  // namespace

std::string ExitStatus::text() const {
  if (signal == 0) return exit_code_text(static_cast<std::uint32_t>(code));
  std::string out = fmt::format("signal: {} ({})", signal, signal_name(signal));
  if (core_dumped) out += " (core dumped)";
  return out;
}

ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
    out.core_dumped = WCOREDUMP(status);
  }
  return out;
}

}  // namespace kiv::process
