#include "bench_support.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace kiv::bench {

namespace {

// Runs a program with explicit arguments; its exit status, and its standard output in `out`.
int run(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
    if (out != nullptr) out->append(buf, static_cast<std::size_t>(n));
  }
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<std::unique_ptr<ThrowawayPostgres>, std::string> ThrowawayPostgres::start() {
  // Under /tmp: the server's unix socket path must stay short, and the postgres user must reach it.
  std::string pattern = "/tmp/kiv-bench-pg.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected("could not make a temporary directory");
  std::string out;
  int rc = run({"/bin/bash", KIV_PG_THROWAWAY, "start", pattern}, &out);
  if (rc != 0) {
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return std::unexpected("scripts/pg-throwaway start failed with status " + std::to_string(rc));
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return std::unique_ptr<ThrowawayPostgres>(new ThrowawayPostgres(pattern, out));
}

ThrowawayPostgres::~ThrowawayPostgres() {
  run({"/bin/bash", KIV_PG_THROWAWAY, "stop", dir_}, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Latency latency_of(std::vector<double> samples_ms) {
  Latency out;
  out.samples = samples_ms.size();
  if (samples_ms.empty()) return out;
  std::sort(samples_ms.begin(), samples_ms.end());
  auto rank = [&](double p) {
    auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples_ms.size())));
    return samples_ms[std::clamp<std::size_t>(k, 1, samples_ms.size()) - 1];
  };
  out.p50_ms = rank(0.50);
  out.p99_ms = rank(0.99);
  return out;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

std::chrono::milliseconds run_length(std::chrono::milliseconds fallback) {
  const char* text = std::getenv("KIV_BENCH_SECONDS");
  if (text == nullptr) return fallback;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds > 0) || seconds > 3600) return fallback;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

unsigned env_count(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > 1'000'000) return fallback;
  return static_cast<unsigned>(value);
}

}  // namespace kiv::bench
