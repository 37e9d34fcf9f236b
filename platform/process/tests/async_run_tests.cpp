/*
 * Runs commands through async_run on a real event loop and checks their output, status and time
 * limit. A second coroutine ticks on the same thread while the command runs, so a blocking call
 * inside async_run would show as missing ticks. The time limit test follows a grandchild by its
 * pid to see that the kill went beyond the direct child.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <string>

#include "process/async_run.hpp"
#include "testing/proc.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::process {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the command on a one-thread loop while another coroutine ticks every 10 ms.
struct Outcome {
  // An error with code 0 stands here until the coroutine stores the real result.
  Result<Output> result = std::unexpected(std::error_code());
  int ticks = 0;
  std::chrono::steady_clock::duration took{};
};

// The coroutines hold references to these locals, which is sound because io.run() returns only
// when both have ended.
Outcome run_on_loop(Command command, std::optional<std::chrono::milliseconds> limit) {
  asio::io_context io;
  Outcome outcome;
  bool done = false;
  auto start = std::chrono::steady_clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        outcome.result = co_await async_run(command, limit);
        outcome.took = std::chrono::steady_clock::now() - start;
        done = true;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        // Both coroutines run on the one thread inside io.run(), so the plain bool needs no lock.
        // The ticker sees it after at most one more tick, and the loop then runs out of work.
        while (!done) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
          ++outcome.ticks;
        }
      },
      asio::detached);
  io.run();
  return outcome;
}

TEST(AsyncRun, CollectsOutputWithoutBlockingTheLoop) {
  Command command{.program = "/bin/sh",
                  .args = {"-c", "echo out; sleep 0.3; echo err >&2; exit 5"},
                  .out = Stdio::pipe,
                  .err = Stdio::pipe};
  auto outcome = run_on_loop(command, 10s);
  ASSERT_TRUE(outcome.result) << outcome.result.error().message();
  EXPECT_EQ(outcome.result->out, "out\n");
  EXPECT_EQ(outcome.result->err, "err\n");
  EXPECT_EQ(outcome.result->status, ExitStatus{.code = 5});
  // A sleep of 0.3 s leaves room for about 30 ticks of 10 ms; asking for half of them allows for a
  // slow machine.
  EXPECT_GE(outcome.ticks, 15) << "the loop was held up";

  auto quiet = run_on_loop({.program = "/bin/true"}, std::nullopt);
  ASSERT_TRUE(quiet.result);
  EXPECT_TRUE(quiet.result->status.success());
}

TEST(AsyncRun, TimeLimitKillsTheGroup) {
  testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // The shell writes the pid of its background sleep to a file and waits, so both processes are
  // still running when the limit passes.
  Command command{.program = dir.script("hang", "sleep 300 & echo $! > " + pid_file.string() + "; wait"),
                  .out = Stdio::pipe,
                  .own_group = true};
  auto outcome = run_on_loop(command, 200ms);
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error(), std::errc::timed_out);
  EXPECT_LT(outcome.took, 2s);
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(grandchild); }));

  // A program that cannot be started gives the start error, not a timeout.
  auto missing = run_on_loop({.program = "/no/such/program"}, 1s);
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kiv::process
