// One start of a small program with both outputs read and its exit awaited, three ways: the blocking
// process::run on this thread, and process::async_run on an event loop run by 1, 4 and 15 threads
// (the service runs one thread per core). Reports wall time and this process's CPU per start.
//
//   process_bench [starts]   (default 500 each)

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "process/async_run.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Compares the cost of starting a short shell script through a blocking call and through a
// coroutine on event loops of different sizes. Each variant reads the CPU and wall clocks around
// the same number of starts and prints the averages. The starts follow one another in every
// variant, so more loop threads add no parallel starts. The CPU figure sums user and system time
// over all threads of this process and leaves out the children.
double cpu_micros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(u.ru_utime) + us(u.ru_stime);
}

void report(const char* what, int starts, Clock::duration wall, double cpu) {
  std::printf("%-30s %10.0f %10.0f\n", what, std::chrono::duration<double, std::micro>(wall).count() / starts,
              cpu / starts);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kiv::process;
  const int starts = argc > 1 ? std::atoi(argv[1]) : 500;
  // The process id keeps two benchmark runs at the same time from sharing one script.
  const auto program =
      std::filesystem::temp_directory_path() / ("kiv-process-bench-" + std::to_string(getpid()));
  // The temporary stream closes at the end of this statement; Linux refuses to execute a file
  // still open for writing.
  std::ofstream(program) << "#!/bin/sh\necho 'anthropic  oauth'\n";
  ::chmod(program.c_str(), 0755);
  Command command;
  command.program = program.string();
  command.args = {"--standalone", "auth", "list"};
  command.out = Stdio::pipe;
  command.err = Stdio::pipe;
  command.own_group = true;
  const std::chrono::milliseconds limit = std::chrono::seconds(30);

  std::printf("%-30s %10s %10s   (%d starts each, microseconds per start)\n", "", "wall", "CPU", starts);
  auto cpu0 = cpu_micros();
  auto t0 = Clock::now();
  for (int i = 0; i < starts; ++i) {
    if (!run(command, limit)) return 1;
  }
  report("run (blocking)", starts, Clock::now() - t0, cpu_micros() - cpu0);

  for (int threads : {1, 4, 15}) {
    asio::io_context io(threads);
    // Without this guard, run() could return for lack of work before the coroutine is spawned.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back([&] { io.run(); });
    std::atomic<bool> done = false;
    cpu0 = cpu_micros();
    t0 = Clock::now();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < starts; ++i) {
            auto r = co_await async_run(command, limit);
            // Returning instead would leave done false and the main thread waiting forever.
            if (!r) std::abort();
          }
          done = true;
        },
        asio::detached);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait polls every millisecond, which adds roughly 2 microseconds per start over 500
    // starts.
    const auto wall = Clock::now() - t0;
    const auto cpu = cpu_micros() - cpu0;
    const std::string what =
        "async_run, " + std::to_string(threads) + " loop thread" + (threads > 1 ? "s" : "");
    report(what.c_str(), starts, wall, cpu);
    // Dropping the guard lets run() return, so the joins can finish before the loop is destroyed.
    work.reset();
    for (auto& t : pool) t.join();
  }
  std::filesystem::remove(program);
}
