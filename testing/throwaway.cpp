/*
 * Runs external programs and, through them, controls a PostgreSQL server living in a directory
 * under /tmp. The script handles the first start and the final stop, while pg_ctl handles a stop
 * and restart in between, on the same data directory and port so that the URL still holds.
 * Everything goes through run_program, which blocks until the program's output has ended and its
 * status is collected.
 */
#include "testing/throwaway.hpp"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace kiv::testing {

namespace {

constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";

// The PostgreSQL programs run as the owner of the data directory (not root).
std::vector<std::string> as_owner(const std::string& data_dir, std::vector<std::string> argv) {
  // pg_ctl refuses to run as root, so a root caller goes through runuser. Any other caller keeps
  // its own identity, and so does root when the directory cannot be read or belongs to root.
  if (::geteuid() != 0) return argv;
  struct stat st{};
  if (::stat(data_dir.c_str(), &st) != 0 || st.st_uid == 0) return argv;
  const passwd* pw = ::getpwuid(st.st_uid);
  if (!pw) return argv;
  std::vector<std::string> wrapped = {"runuser", "-u", pw->pw_name, "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

}  // namespace

bool postgres_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

bool postgres_binaries_present() {
  return ::access((std::string(kPgBin) + "/initdb").c_str(), X_OK) == 0 &&
         ::access((std::string(kPgBin) + "/pg_ctl").c_str(), X_OK) == 0;
}

std::pair<int, std::string> run_program(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes to the pipe through its standard output, so both original descriptors are
  // closed there once the copy is made.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    // Reads to the end before waitpid, because a child blocked on a full pipe would never exit.
    // The end comes only when no process holds the write end: the parent has closed its copy
    // above, but a background process that inherits standard output would keep this loop waiting.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return {-1, ""};
  int status = 0;
  // A signal can interrupt the wait, in which case it is simply repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(text)};
}

std::expected<std::unique_ptr<ThrowawayServer>, std::string> ThrowawayServer::start(std::string_view prefix) {
  // mkdtemp overwrites the six X's in place, so this string afterwards holds the real path.
  std::string dir = "/tmp/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return std::unexpected("could not make a temporary directory");
  auto [status, out] = run_program({"bash", KIV_PG_SCRIPT, "start", "--throwaway", dir});
  if (status != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return std::unexpected("scripts/pg start --throwaway failed with status " + std::to_string(status));
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  // What the script printed, trimmed of trailing blanks, becomes the URL. The port is kept
  // separately because start_again passes it to pg_ctl.
  std::string port;
  std::ifstream port_file(dir + "/port");
  std::getline(port_file, port);
  return std::unique_ptr<ThrowawayServer>(
      new ThrowawayServer(std::move(dir), std::move(out), std::move(port)));
}

bool ThrowawayServer::stop() {
  const std::string data = dir_ + "/data";
  // With -w, pg_ctl returns only when the server is down or 60 seconds have passed, so true means
  // it has stopped.
  return run_program(as_owner(data, {std::string(kPgBin) + "/pg_ctl", "-D", data, "-m", "fast", "-w", "-t",
                                     "60", "stop"}))
             .first == 0;
}

// The -l option sends the server's output to a log file. Without it the server would inherit
// run_program's pipe and keep that call from returning while it ran.
bool ThrowawayServer::start_again() {
  const std::string data = dir_ + "/data";
  return run_program(as_owner(data, {std::string(kPgBin) + "/pg_ctl", "-D", data, "-l", dir_ + "/server.log",
                                     "-o", "-p " + port_, "-w", "-t", "60", "start"}))
             .first == 0;
}

ThrowawayServer::~ThrowawayServer() {
  // The server is stopped before its files are removed. Both results are ignored, so a failed
  // cleanup goes unreported.
  run_program({"bash", KIV_PG_SCRIPT, "stop", dir_});
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace kiv::testing
