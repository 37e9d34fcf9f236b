/*
 * Runs the server binary as a child process with exactly the given environment and collects its
 * stdout and stderr through one pipe. A reader thread appends to the output under the mutex and
 * signals each change, which is what the waiting calls sleep on. Once the child is reaped, its
 * status is kept for later calls.
 */
#include "testing/centre_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace kiv::testing {

CentreProcess::CentreProcess(const Env& env) {
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Taken only once entries is complete, since growing it could move the strings.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = KIV_SERVER_BINARY;
  char* argv[] = {binary.data(), nullptr};

  int pipefd[2];
  if (pipe(pipefd) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipefd[1], STDERR_FILENO);
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  // While the parent held a write end, the reader would never see end of file.
  close(pipefd[1]);
  int fd = pipefd[0];
  reader_ = std::thread([this, fd] { read_loop(fd); });
}

CentreProcess::~CentreProcess() {
  if (pid_ > 0 && !wait_exit(std::chrono::milliseconds(0))) {
    // Killed before the join, because the reader ends only when the pipe closes.
    kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  if (reader_.joinable()) reader_.join();
}

void CentreProcess::read_loop(int fd) {
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    std::lock_guard lock(mutex_);
    output_.append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool CentreProcess::wait_for(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return output_.find(needle) != std::string::npos || closed_;
  }) && output_.find(needle) != std::string::npos;
}

std::uint16_t CentreProcess::wait_listening() {
  constexpr std::string_view marker = "listening addr=";
  if (!wait_for(marker)) return 0;
  if (!wait_for(" insecure_defaults=")) return 0;
  std::lock_guard lock(mutex_);
  auto at = output_.find(marker) + marker.size();
  auto end = output_.find(' ', at);
  auto addr = output_.substr(at, end - at);
  return static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

std::optional<int> CentreProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child ended by a signal has no exit code and gives -1.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // The pipe closes with the program; take in its last words.
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_; });
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CentreProcess::signal(int sig) {
  // A reaped pid may already belong to another process.
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::string CentreProcess::output() {
  std::lock_guard lock(mutex_);
  return output_;
}

std::pair<int, std::string> run_to_end(const Env& env) {
  CentreProcess p(env);
  auto status = p.wait_exit();
  // Here -2 means no status was obtained, while 127 can mean that execve failed.
  return {status.value_or(-2), p.output()};
}

}  // namespace kiv::testing
