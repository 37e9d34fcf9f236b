/*
 * Runs a helper script through bash to start a server in a fresh directory under /tmp, and again
 * to stop it when the handle is destroyed. The directory links the two runs: start() creates it,
 * and the destructor passes the same path before deleting it. What the script prints on start,
 * trimmed at the end, is kept in the handle.
 */
#include "throwaway.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace kiv::pg {

std::pair<int, std::string> run_program(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  // The output is drained before waitpid, since a child blocked on a full pipe would never exit;
  // the loop ends only because the parent has closed its own write end.
  std::string text;
  if (spawned == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return {-1, ""};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; a death by signal gives -1, as a failed pipe or spawn does.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(text)};
}

std::expected<std::unique_ptr<ThrowawayServer>, std::string> ThrowawayServer::start(std::string_view prefix) {
  std::string dir = "/tmp/" + std::string(prefix) + "XXXXXX";
  // mkdtemp replaces the six X's inside dir itself, so dir names the real directory from here on.
  if (::mkdtemp(dir.data()) == nullptr) return std::unexpected("could not make a temporary directory");
  auto [status, out] = run_program({"bash", KIV_PG_THROWAWAY, "start", dir});
  if (status != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return std::unexpected("scripts/pg-throwaway start failed with status " + std::to_string(status));
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return std::unique_ptr<ThrowawayServer>(new ThrowawayServer(std::move(dir), std::move(out)));
}

ThrowawayServer::~ThrowawayServer() {
  run_program({"bash", KIV_PG_THROWAWAY, "stop", dir_});
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace kiv::pg
