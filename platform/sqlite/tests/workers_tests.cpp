// Work handed to the SQLite workers: it runs off the awaiting thread, each thread keeps its connection
// from one job to the next, and the awaiting coroutine resumes on its own executor.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "sqlite/db.hpp"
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

}  // namespace
