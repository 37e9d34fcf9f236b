#pragma once
// Runs blocking SQLite work on threads of its own, each keeping one connection for as long as it
// lives, and resumes the awaiting coroutine on its own executor with the result, so the event
// threads never wait for the database.
//
//   auto count = co_await workers.run([&](std::optional<Connection>& db) {
//     if (!db) db = open_it();             // the thread's connection, kept between jobs
//     return count_rows(*db);
//   });
//
// What the job captures by reference must stay alive until the co_await returns, which it does in
// the awaiting coroutine's frame. A job that throws ends only itself: the co_await rethrows what it
// threw, and the thread goes on with the next job. Destroy the Workers before the io_contexts whose
// coroutines await it.

#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "sqlite/connection.hpp"

namespace kiv::sqlite {

namespace detail {
struct WorkerQueue;
}

class Workers {
 public:
  // The slot a job gets: the connection of the thread it runs on, empty until a job opens it.
  using Slot = std::optional<Connection>;
  using Job = std::move_only_function<void(Slot&)>;

  // `threads` at least 1.
  explicit Workers(std::size_t threads);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // stop()
  ~Workers();

  // Runs what was handed in already, then ends the threads, closing their connections. Work handed in
  // afterwards runs on the caller's thread with a slot of its own. Call it before the io_contexts
  // whose coroutines may still await the workers go away.
  void stop();

  // Runs job(Slot&) on the next free thread, in the order handed in, without waiting for it. The job
  // must not throw (run() and SharedJob carry a throw to their callers).
  void post(Job job);

  // Runs fn(Slot&) on the next free thread, in the order handed in, and gives its result; what fn
  // throws is thrown here.
  template <class Fn>
  boost::asio::awaitable<std::invoke_result_t<Fn&, Slot&>> run(Fn fn) {
    using R = std::invoke_result_t<Fn&, Slot&>;
    if constexpr (std::is_void_v<R>) {
      co_await hand_over([&](Slot& slot) { fn(slot); });
    } else {
      std::optional<R> out;
      co_await hand_over([&](Slot& slot) { out.emplace(fn(slot)); });
      co_return std::move(*out);
    }
  }

 private:
  // Queues `job` and suspends until a thread has run it; then resumes on the awaiting executor, where
  // what the job threw is thrown again.
  template <class F>
  boost::asio::awaitable<void> hand_over(F job) {
    namespace asio = boost::asio;
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [this, &job](auto handler) {
          auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
          post([&job, handler = std::move(handler), guard = std::move(guard)](Slot& slot) mutable {
            std::exception_ptr thrown;
            try {
              job(slot);
            } catch (...) {
              thrown = std::current_exception();
            }
            auto resume_on = guard.get_executor();
            asio::post(resume_on, asio::append(std::move(handler), thrown));
          });
        },
        asio::use_awaitable);
  }

  std::unique_ptr<detail::WorkerQueue> queue_;
};

// A job whose runs callers asking at about the same time share. Each caller gets the result of a run
// that began after it asked: every caller waiting when a run begins gets that run's result, and callers
// arriving meanwhile wait for the next run, which follows at once on the same thread. Under load one
// run thus answers many callers, and one thread hand-off serves them all.
template <class R>
class SharedJob {
 public:
  using Fn = std::function<R(Workers::Slot&)>;

  // `workers` must outlive the SharedJob and the runs it hands in.
  SharedJob(Workers& workers, Fn fn) : state_(std::make_shared<State>(workers, std::move(fn))) {}

  // The result of a run that began after this call; resumes on the awaiting executor.
  boost::asio::awaitable<std::shared_ptr<const R>> run() {
    namespace asio = boost::asio;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                            void(std::exception_ptr, std::shared_ptr<const R>)>(
        // A plain pointer: g++ 12 destroys a capturing temporary in a co_await expression twice.
        [state = state_.get()](auto handler) {
          auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
          state->wait([handler = std::move(handler), guard = std::move(guard)](
                          const std::exception_ptr& thrown, const std::shared_ptr<const R>& result) mutable {
            auto resume_on = guard.get_executor();
            asio::post(resume_on, asio::append(std::move(handler), thrown, result));
          });
        },
        asio::use_awaitable);
  }

 private:
  using Waiter = std::move_only_function<void(const std::exception_ptr&, const std::shared_ptr<const R>&)>;

  struct State : std::enable_shared_from_this<State> {
    State(Workers& w, Fn f) : workers(w), fn(std::move(f)) {}

    void wait(Waiter waiter) {
      bool start = false;
      {
        std::lock_guard lock(mutex);
        waiting.push_back(std::move(waiter));
        asked.store(true, std::memory_order_relaxed);
        start = !running;
        running = true;
      }
      if (start) workers.post([self = this->shared_from_this()](Workers::Slot& slot) { self->serve(slot); });
    }

    // Runs as long as callers are waiting; each run answers those waiting when it began. Before it gives
    // the thread back it watches a moment for the next caller, who is then spared a thread wake-up.
    void serve(Workers::Slot& slot) {
      std::vector<Waiter> batch;
      std::unique_lock lock(mutex);
      while (true) {
        if (waiting.empty()) {
          lock.unlock();
          const auto until = std::chrono::steady_clock::now() + kLinger;
          while (!asked.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
          }
          lock.lock();
          if (waiting.empty()) break;
        }
        batch.swap(waiting);
        asked.store(false, std::memory_order_relaxed);
        lock.unlock();
        std::shared_ptr<const R> result;
        std::exception_ptr thrown;
        try {
          result = std::make_shared<const R>(fn(slot));
        } catch (...) {
          thrown = std::current_exception();
        }
        for (auto& waiter : batch) waiter(thrown, result);
        batch.clear();
        lock.lock();
      }
      running = false;
    }

    static constexpr auto kLinger = std::chrono::microseconds(50);

    Workers& workers;
    Fn fn;
    std::mutex mutex;
    std::vector<Waiter> waiting;
    bool running = false;            // a job is handed in or serving
    std::atomic<bool> asked{false};  // callers are waiting (read without the lock)
  };

  std::shared_ptr<State> state_;
};

}  // namespace kiv::sqlite
