/*
 * Starts a program in a forked child and collects its two output streams until both have ended or
 * the time limit has passed. Each stream gets a channel, a pipe or a pseudo-terminal, whose
 * writing end goes to the child while the parent polls the reading ends. Both are drained in one
 * loop, so a child that fills one stream cannot block while the parent waits on the other. The
 * child is reaped last, after its output.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kiv::cli::test {

namespace {

// The parent's reading end and the child's writing end of one stream.
struct Channel {
  int read = -1;
  int write = -1;
};

// Close-on-exec keeps these descriptors out of the new program; the copies dup2 makes on 0, 1 and
// 2 do not inherit the flag.
Channel open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

Channel open_terminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the pty's slave");
  // Without raw mode the terminal would turn each "\n" written into "\r\n".
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  return {master, slave};
}

}  // namespace

Ran run_program(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, Terminal terminal, std::chrono::milliseconds limit) {
  Channel out = terminal == Terminal::out ? open_terminal() : open_pipe();
  Channel err = terminal == Terminal::err ? open_terminal() : open_pipe();

  // The arrays borrow the strings' memory, and execve needs a null pointer at the end of each.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(out.write, STDOUT_FILENO);
    ::dup2(err.write, STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out.write);
  ::close(err.write);

  Ran ran;
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  // Fixed once, so that neither output nor an interrupted poll extends the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // poll skips entries with a negative descriptor, so a finished stream no longer wakes it.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // End of a pipe, or EIO once every holder of a pty's slave has closed it.
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal also gives -1.
  ran.status = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

}  // namespace kiv::cli::test
