// Cold start of the command line: `kiv --version` and a command line refused before any I/O, beside
// `true`, a static program that does nothing, and one that does nothing but load the shared
// libraries kiv loads (the C++ runtime, fmt, spdlog, ICU). Each run spawns the program with its output on
// /dev/null and waits for it; the runs of the four alternate so that drift hits all alike.
//
//   cold_start_bench [runs]   (default 2000 per program)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> micros;
};

double spawn_and_wait(const std::vector<std::string>& argv, int null_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd, STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int null_fd = open("/dev/null", O_RDWR);
  std::vector<Program> programs = {
      {"true", {"/usr/bin/true"}, {}},
      {"static do-nothing", {KIV_BENCH_NOOP_STATIC}, {}},
      {"do-nothing with kiv's shared libraries", {KIV_BENCH_NOOP_LIBS}, {}},
      {"kiv --version", {KIV_BINARY, "--version"}, {}},
      {"kiv refused (messages --limit 4294967296)", {KIV_BINARY, "messages", "--limit", "4294967296"}, {}},
  };
  for (auto& p : programs) spawn_and_wait(p.argv, null_fd);  // warm the page cache
  for (int r = 0; r < runs; ++r) {
    for (auto& p : programs) p.micros.push_back(spawn_and_wait(p.argv, null_fd));
  }
  std::printf("%-44s %10s %10s   (%d runs each, microseconds)\n", "program", "median", "p99", runs);
  for (const auto& p : programs) {
    std::printf("%-44s %10.0f %10.0f\n", p.name.c_str(), percentile(p.micros, 0.5),
                percentile(p.micros, 0.99));
  }
}
