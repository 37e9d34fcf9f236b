// GET /v1/agents of the real kiv-service (local runtime): with the login check's answer kept, as a
// dashboard polling it mostly gets it, and right after a reload, when it makes a new check (a
// file-status call and one credential listing of the managed OpenCode), beside a bare start-and-wait
// of the same fake OpenCode with its output read, as this benchmark makes it with posix_spawn. All
// report the latency per call and the CPU the calling process spent on it (the service's own, from
// /proc, for a new check with the reload before it; the bare caller's, from getrusage), and the CPU of
// the started programs; GET /health is the reference for what the HTTP exchange alone costs.
//
//   agents_bench [requests]   (default 500 each)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/fake_agents.hpp"
#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kiv::testing::http;
using kiv::testing::ServiceProcess;
using kiv::testing::TempDir;

void write_file(const fs::path& path, const std::string& text, unsigned mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

// User and system CPU of a process and of its reaped children, in microseconds (from /proc).
struct ProcCpu {
  double self = 0, children = 0;
};
ProcCpu proc_cpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(in)), {});
  auto rest = line.substr(line.rfind(')') + 2);
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < rest.size()) {
    auto end = rest.find(' ', start);
    fields.push_back(rest.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const double tick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  // Fields from the state on: utime is the 12th, stime the 13th, cutime and cstime follow.
  return {(std::stod(fields[11]) + std::stod(fields[12])) * tick,
          (std::stod(fields[13]) + std::stod(fields[14])) * tick};
}

double rusage_micros(int who) {
  rusage u{};
  getrusage(who, &u);
  auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(u.ru_utime) + us(u.ru_stime);
}

// Starts the program with both outputs on one pipe, reads it to its end and waits for the exit.
void start_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buf[4096];
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

void report(const char* what, const std::vector<double>& micros, double cpu, double children_cpu) {
  const double n = static_cast<double>(micros.size());
  std::printf("%-42s %9.0f %9.0f %12.0f %14.0f\n", what, percentile(micros, 0.5), percentile(micros, 0.99),
              cpu / n, children_cpu / n);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 500;
  TempDir tmp;
  const auto home = tmp.path() / "home";
  const auto root = home / "agents" / "opencode";
  const auto opencode = tmp.path() / "managed" / "opencode";
  write_file(opencode, "#!/bin/sh\necho 'anthropic  oauth'\n", 0755);
  const auto binary = kiv::testing::write_managed_install(root, opencode);

  auto env = kiv::testing::service_env(home);
  env.push_back("PATH=/usr/bin:/bin");
  ServiceProcess service({"--bind", "127.0.0.1:0", "--no-watch"}, env, tmp.path());
  const auto port = service.wait_for_port();
  if (port == 0) {
    std::fprintf(stderr, "kiv-service did not start: %s\n", service.err().c_str());
    return 1;
  }
  std::ifstream token_file(home / "service-token");
  const std::string token((std::istreambuf_iterator<char>(token_file)), {});
  const kiv::testing::HeaderList bearer = {{"Authorization", "Bearer " + token}};
  const pid_t service_pid = service.pid();

  const auto first = http(port, "GET", "/v1/agents", bearer);
  if (first.status != 200 || first.body.find("\"authenticated\":true") == std::string::npos) {
    std::fprintf(stderr, "unexpected reply %u: %s\n", first.status, first.body.c_str());
    return 1;
  }

  struct Measured {
    std::vector<double> micros;
    ProcCpu cpu;
  };
  auto measure_route = [&](const char* target) {
    Measured m;
    const auto before = proc_cpu(service_pid);
    for (int i = 0; i < requests; ++i) {
      const auto t0 = Clock::now();
      auto reply = http(port, "GET", target, bearer);
      m.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (reply.status != 200) std::exit(1);
    }
    const auto after = proc_cpu(service_pid);
    m.cpu = {after.self - before.self, after.children - before.children};
    return m;
  };
  // Each GET timed alone; the reload before it drops the kept answer.
  auto measure_new_checks = [&] {
    Measured m;
    const auto before = proc_cpu(service_pid);
    for (int i = 0; i < requests; ++i) {
      if (http(port, "POST", "/v1/agents/reload", bearer).status != 200) std::exit(1);
      const auto t0 = Clock::now();
      auto reply = http(port, "GET", "/v1/agents", bearer);
      m.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (reply.status != 200 || reply.body.find("\"authenticated\":true") == std::string::npos) std::exit(1);
    }
    const auto after = proc_cpu(service_pid);
    m.cpu = {after.self - before.self, after.children - before.children};
    return m;
  };
  const auto health = measure_route("/health");
  const auto agents = measure_route("/v1/agents");
  const auto checks = measure_new_checks();
  std::vector<double> bare;

  const std::vector<std::string> listing = {binary.string(), "--standalone", "auth", "list"};
  const double self0 = rusage_micros(RUSAGE_SELF), children0 = rusage_micros(RUSAGE_CHILDREN);
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    start_and_wait(listing);
    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double self1 = rusage_micros(RUSAGE_SELF), children1 = rusage_micros(RUSAGE_CHILDREN);

  std::printf("%-42s %9s %9s %12s %14s   (%d each, microseconds)\n", "", "p50", "p99", "caller CPU",
              "started CPU", requests);
  report("GET /health (kiv-service, reference)", health.micros, health.cpu.self, health.cpu.children);
  report("GET /v1/agents (kiv-service, answer kept)", agents.micros, agents.cpu.self, agents.cpu.children);
  report("GET /v1/agents after a reload (new check)", checks.micros, checks.cpu.self, checks.cpu.children);
  report("bare start-and-wait of the fake", bare, self1 - self0, children1 - children0);
  service.signal(SIGINT);
  service.wait();
}
