#pragma once
// A started child process: exit checks, bounded waits, kills and its pipes.
//
// Children start with every signal at its default action (but glibc's two internal ones, which its
// posix_spawn leaves ignored and no program can use through glibc), an empty signal mask and no
// descriptor but their three standard ones. A child nobody waits for is reaped in the background, so no
// zombie is left: after release (killed first when marked kill-on-release) and after detach().

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "process/command.hpp"
#include "process/exit_status.hpp"
#include "process/pipe.hpp"

namespace kiv::process {

class Child {
 public:
  Child() = default;
  ~Child() { release(); }
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // A descriptor that becomes readable once the child has ended (for an event loop's wait); -1
  // where the system has none. It stays the child's own.
  int exit_fd() const { return pidfd_; }

  // The parent's ends of the piped streams (closed pipes for the others). Take them to read or
  // write; closing the stdin pipe ends the child's input.
  Pipe& in() { return in_; }
  Pipe& out() { return out_; }
  Pipe& err() { return err_; }

  // The status once the child has been seen to end, without asking again.
  const std::optional<ExitStatus>& status() const { return status_; }
  bool running() const { return valid() && !status_; }

  // Whether it has ended, without blocking.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `limit` for the end; none when it still runs then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  Result<ExitStatus> wait();

  // SIGKILL to the child, and with its own group to every process in the group. A child that has
  // already ended counts as killed (its group's leftovers still get the signal).
  Status kill();

  void set_kill_on_release(bool on);

  // Lets the child run on by itself; it is reaped in the background when it ends. The handle is
  // empty afterwards.
  void detach();

 private:
  friend Result<Child> spawn(const Command& command);
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 where the system has none; exit checks then poll
  std::uint64_t id_ = 0;
  bool own_group_ = false;
  bool kill_on_release_ = true;
  std::optional<ExitStatus> status_;
  Pipe in_, out_, err_;
};

// Starts the command. Fails with the system's error: a program not found (also on PATH) gives
// no_such_file_or_directory, a missing working directory likewise, a NUL byte in an argument or a
// variable, or a "=" in a variable's name, invalid_argument.
Result<Child> spawn(const Command& command);

// Kills every child still marked kill-on-release (whole groups for those with their own) and
// waits up to `limit` for them to end; for service shutdown. Gives the number signalled.
std::size_t kill_all_children(std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace kiv::process
