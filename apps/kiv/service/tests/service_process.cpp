/*
 * Starts a program as a child process and lets a test follow it through its output files and its
 * exit status. The constructor spawns it with standard output and error sent to files,
 * wait_for_port polls the output for the listening line, and wait polls for the end. They share
 * status_, which is set once the child has been reaped; from then on its pid may belong to another
 * process, so signal and the destructor leave it alone. TempDir supplies the directories such a
 * run needs.
 */
#include "service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kiv::service::test {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a string of our own that it may
  // change.
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-service-test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure there and does not throw it out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> service_env(const std::filesystem::path& home) {
  return {"KIV_HOME=" + home.string(), "NO_COLOR=1"};
}

ServiceProcess::ServiceProcess(std::vector<std::string> args, std::vector<std::string> env,
                               const std::filesystem::path& out_dir, std::string program)
    : out_(out_dir / "stdout.txt"), err_(out_dir / "stderr.txt") {
  // The program is both argv[0] and the path to run; posix_spawn does not search PATH.
  args.insert(args.begin(), std::move(program));
  // The pointers lead into args and env, which must stay unchanged until the spawn has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncating lets several children use one directory in turn, each starting with empty files.
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + std::string(argv[0]));
}

ServiceProcess::~ServiceProcess() {
  // The pid must be positive, as kill with -1 would signal every process it may reach.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::string ServiceProcess::out() const { return read_file(out_); }
std::string ServiceProcess::err() const { return read_file(err_); }

void ServiceProcess::signal(int sig) const {
  if (!status_) ::kill(pid_, sig);
}

std::optional<int> ServiceProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t done = ::waitpid(pid_, &st, WNOHANG);
    if (done == pid_) {
      // An end by signal is reported the shell's way: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      // This records that the child is reaped. The present call returns none, a later one -1.
      status_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::uint16_t ServiceProcess::wait_for_port(std::chrono::milliseconds timeout) {
  // The newline is part of the pattern so that a half-written port is not taken for the whole. The
  // greedy part before the last colon also passes over the colons of an IPv6 address.
  static const std::regex line(R"(Kiv local service listening on http://.*:(\d+)\n)");
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::smatch m;
    auto text = out();
    if (std::regex_search(text, m, line)) return static_cast<std::uint16_t>(std::stoi(m[1]));
    int st = 0;
    // A child that ended is reaped here, so its status is kept for a later wait.
    if (!status_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (status_) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Time ran out with the child still running; it is left to wait or the destructor.
  return 0;
}

}  // namespace kiv::service::test
