/*
 * Starts a program with posix_spawn and follows it by its pid and two files. Standard output and
 * error go straight into files, so a chatty child never blocks on a full pipe and tests can read
 * them at any moment. The wait and kill methods share one stored status, which marks the child as
 * reaped.
 */
#include "testing/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "testing/temp_dir.hpp"

namespace kiv::testing {

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args,
                           std::vector<std::string> env, const std::filesystem::path& out_dir)
    : out_(out_dir / "stdout.txt"), err_(out_dir / "stderr.txt") {
  args.insert(args.begin(), program);
  // The pointers are taken only after the program's name is inserted, since the insertion may move
  // the strings.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Nothing else of the test's: a listening socket the child held on to would keep a test's stopped
  // server answering connections that nobody accepts.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // posix_spawn does not search PATH, and it returns its error number instead of setting errno.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + program);
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) kill();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // Checked after waitpid, so a zero timeout still looks once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::kill() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void ChildProcess::signal(int sig) const {
  if (!status_) ::kill(pid_, sig);
}

std::string ChildProcess::out() const {
  return read_file(out_);
}

std::string ChildProcess::err() const {
  return read_file(err_);
}

std::optional<std::string> ChildProcess::wait_for_output(const std::string& pattern,
                                                         std::chrono::milliseconds timeout) {
  const std::regex re(pattern);
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::smatch m;
    std::string text = out();
    // A pattern without a group 1 gives an empty string on a match.
    if (std::regex_search(text, m, re)) return m[1].str();
    // The zero wait also reaps an ended child and stores its status.
    if (wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kiv::testing
