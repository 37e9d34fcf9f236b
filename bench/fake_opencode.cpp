// A stand-in for OpenCode's task run in agent_tasks_bench and agent_output_bench: once the file named
// by KIV_BENCH_GO_FILE exists, it writes KIV_BENCH_LINES lines (default 10,000) as fast as it can, one
// write each, and exits 0. Each line carries the monotonic clock at its write ("t=<ns> n=<i>"), or,
// with KIV_BENCH_LINE_BYTES set, is that many bytes long (the line feed included) of plain text.

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(STDOUT_FILENO, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main() {
  const char* go = std::getenv("KIV_BENCH_GO_FILE");
  const char* count_text = std::getenv("KIV_BENCH_LINES");
  const char* bytes_text = std::getenv("KIV_BENCH_LINE_BYTES");
  const long lines = count_text ? std::atol(count_text) : 10000;
  if (go == nullptr) return 2;
  const timespec pause{0, 500'000};
  while (access(go, F_OK) != 0) nanosleep(&pause, nullptr);
  if (bytes_text != nullptr) {
    std::string line(static_cast<std::size_t>(std::max(1L, std::atol(bytes_text))), 'x');
    line.back() = '\n';
    for (long i = 0; i < lines; ++i) {
      if (!write_all(line.data(), line.size())) return 1;
    }
    return 0;
  }
  char line[64];
  for (long i = 0; i < lines; ++i) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    const int n = std::snprintf(line, sizeof line, "t=%lld n=%ld\n", ns, i);
    if (write(STDOUT_FILENO, line, static_cast<std::size_t>(n)) != n) return 1;
  }
  return 0;
}
