// Work handed to the SQLite workers: it runs off the awaiting thread, each thread keeps its connection
// from one job to the next, and the awaiting coroutine resumes on its own executor.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "sqlite/connection.hpp"
#include "sqlite/workers.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace kiv::sqlite;

namespace {

fs::path temp_db() {
  std::string pattern = (fs::temp_directory_path() / "kiv-workers-test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern) / "w.sqlite";
}

struct Seen {
  std::thread::id thread;
  sqlite3* handle = nullptr;
  bool on_io_thread = false;
};

TEST(Workers, JobsRunOffTheEventThreadAndKeepTheirThreadsConnection) {
  const auto path = temp_db();
  Workers workers(2);
  asio::io_context io;
  std::vector<Seen> seen;
  const auto io_thread = std::this_thread::get_id();
  for (int task = 0; task < 8; ++task) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 10; ++i) {
            auto job = co_await workers.run([&](Workers::Slot& slot) {
              if (!slot) slot.emplace(Connection::open(path.string()).value());
              return Seen{std::this_thread::get_id(), slot->handle(), false};
            });
            job.on_io_thread = std::this_thread::get_id() == io_thread;
            seen.push_back(job);
          }
        },
        asio::detached);
  }
  io.run();
  ASSERT_EQ(seen.size(), 80u);
  std::set<std::thread::id> threads;
  std::set<std::pair<std::thread::id, sqlite3*>> pairs;
  for (const auto& s : seen) {
    EXPECT_NE(s.thread, io_thread);
    EXPECT_TRUE(s.on_io_thread) << "resumed on the awaiting executor";
    threads.insert(s.thread);
    pairs.emplace(s.thread, s.handle);
  }
  EXPECT_LE(threads.size(), 2u);
  EXPECT_EQ(pairs.size(), threads.size()) << "one connection per thread, kept between jobs";

  // After stop, work still runs, on the caller's thread with a slot of its own.
  workers.stop();
  bool ran_inline = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await workers.run(
            [&](Workers::Slot& slot) { ran_inline = !slot && std::this_thread::get_id() == io_thread; });
      },
      asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(ran_inline);
  fs::remove_all(path.parent_path());
}

// Callers that ask while a run is under way wait for the next one; those waiting when it begins share it.
TEST(SharedJob, EachCallerGetsARunThatBeganAfterItAsked) {
  Workers workers(2);
  std::atomic<int> runs{0};
  std::promise<void> release_first;
  auto first_released = release_first.get_future().share();
  SharedJob<int> job(workers, [&](Workers::Slot&) {
    const int run = ++runs;
    if (run == 1) first_released.wait();
    return run;
  });
  asio::io_context io;
  const auto io_thread = std::this_thread::get_id();
  std::vector<int> got;
  bool on_io_thread = true;
  auto ask = [&]() -> asio::awaitable<void> {
    auto result = co_await job.run();
    on_io_thread = on_io_thread && std::this_thread::get_id() == io_thread;
    got.push_back(*result);
  };
  asio::co_spawn(io, ask(), asio::detached);
  io.poll();
  for (int spin = 0; runs.load() == 0 && spin < 10'000; ++spin)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(runs.load(), 1);
  for (int i = 0; i < 3; ++i) asio::co_spawn(io, ask(), asio::detached);
  io.poll();  // all three are waiting while the first run is under way
  release_first.set_value();
  io.run();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(std::vector<int>(got.begin() + 1, got.end()), std::vector<int>(3, 2)) << "one run for the three";
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(on_io_thread) << "resumed on the awaiting executor";
}

// A job that throws ends only itself: its awaiter gets what it threw, and the thread goes on with the
// next job on the connection it kept. A shared run that throws reaches every caller it answers.
TEST(Workers, AJobThatThrowsFailsOnlyItselfAndTheThreadGoesOn) {
  const auto path = temp_db();
  Workers workers(1);
  int shared_runs = 0;
  SharedJob<int> shared(workers, [&](Workers::Slot&) -> int {
    if (++shared_runs == 1) throw std::runtime_error("the shared run threw");
    return shared_runs;
  });
  asio::io_context io;
  std::vector<std::string> seen;
  sqlite3* before = nullptr;
  sqlite3* after = nullptr;
  auto thrown_by = [&](auto run) -> asio::awaitable<void> {
    try {
      co_await run();
      seen.emplace_back("nothing thrown");
    } catch (const std::runtime_error& e) {
      seen.emplace_back(e.what());
    }
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        before = co_await workers.run([&](Workers::Slot& slot) {
          slot.emplace(Connection::open(path.string()).value());
          return slot->handle();
        });
        co_await thrown_by([&]() -> asio::awaitable<int> {
          co_return co_await workers.run(
              [](Workers::Slot&) -> int { throw std::runtime_error("the job threw"); });
        });
        co_await thrown_by([&]() -> asio::awaitable<void> {
          co_await workers.run([](Workers::Slot&) { throw std::runtime_error("the void job threw"); });
        });
        after = co_await workers.run([](Workers::Slot& slot) { return slot ? slot->handle() : nullptr; });
        co_await thrown_by([&]() -> asio::awaitable<void> { (void)co_await shared.run(); });
        seen.push_back(std::to_string(*co_await shared.run()));
      },
      asio::detached);
  io.run();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"the job threw", "the void job threw", "the shared run threw", "2"}));
  EXPECT_NE(before, nullptr);
  EXPECT_EQ(after, before) << "the thread kept its connection";
  workers.stop();
  fs::remove_all(path.parent_path());
}

}  // namespace
