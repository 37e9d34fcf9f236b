#pragma once
// The dashboard's asynchronous runtime: one event loop served by several worker threads, on which
// every request, refresh and action runs as a detached task.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "kiv-core/error.hpp"

namespace kiv::desktop {

using Executor = boost::asio::any_io_executor;

class Runtime {
 public:
  // `threads` 0: one per core, at least two. Failure: the system's reason a thread did not start.
  static core::Result<std::unique_ptr<Runtime>> start(unsigned threads = 0);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the loop and joins the workers; tasks still waiting are dropped.
  ~Runtime();

  Executor executor() { return io_.get_executor(); }

 private:
  Runtime() = default;

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

// Starts `task` on the runtime; nobody awaits, joins or cancels it.
inline void spawn_detached(const Executor& runtime, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(runtime, std::move(task), [](std::exception_ptr) {});
}

}  // namespace kiv::desktop
