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
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::mutex mutex;
  std::vector<std::thread> threads;
  bool stopped = false;

  TaskRuntime() {
    for (int i = 0; i < kTaskThreads; ++i) threads.emplace_back([this] { io.run(); });
  }
};

TaskRuntime& runtime() {
  static TaskRuntime* instance = new TaskRuntime;  // used until the process ends
  return *instance;
}

}  // namespace

asio::any_io_executor new_task_strand() {
  return asio::make_strand(runtime().io);
}

void stop_task_runtime() {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  if (r.stopped) return;
  r.stopped = true;
  r.io.stop();
  for (auto& t : r.threads) t.join();
}

}  // namespace kiv::agents
