/*
 * Runs agent tasks on one lazily started io_context with its own threads; each task gets a strand,
 * so two tasks can run in parallel while one task's steps stay in sequence.
 */
#include "kiv-agents/task_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::agents {

namespace {

namespace asio = boost::asio;

constexpr int kTaskThreads = 2;

struct TaskRuntime {
  asio::io_context io;
  // Keeps io.run() from returning while no task is queued.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  bool stopped = false;

  TaskRuntime() {
    for (int i = 0; i < kTaskThreads; ++i) threads.emplace_back([this] { io.run(); });
  }
};

std::mutex runtime_mutex;
TaskRuntime* runtime = nullptr;  // made on first use, never destroyed

}  // namespace

asio::any_io_executor new_task_strand() {
  std::lock_guard lock(runtime_mutex);
  if (runtime == nullptr) runtime = new TaskRuntime;
  return asio::make_strand(runtime->io);
}

void stop_task_runtime() {
  std::lock_guard lock(runtime_mutex);
  if (runtime == nullptr || runtime->stopped) return;
  runtime->stopped = true;
  runtime->io.stop();
  // Must not be reached from a task thread, which would then join itself.
  for (auto& t : runtime->threads) t.join();
}

}  // namespace kiv::agents
