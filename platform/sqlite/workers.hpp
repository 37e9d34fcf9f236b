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
// the awaiting coroutine's frame. Destroy the Workers before the io_contexts whose coroutines await it.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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

  std::size_t threads() const;

  // Runs fn(Slot&) on the next free thread, in the order handed in, and gives its result.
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
  // Queues `job` and suspends until a thread has run it; then resumes on the awaiting executor.
  template <class F>
  boost::asio::awaitable<void> hand_over(F job) {
    namespace asio = boost::asio;
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this, &job](auto handler) {
          auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
          push([&job, handler = std::move(handler), guard = std::move(guard)](Slot& slot) mutable {
            job(slot);
            auto resume_on = guard.get_executor();
            asio::post(resume_on, std::move(handler));
          });
        },
        asio::use_awaitable);
  }

  void push(Job job);

  std::unique_ptr<detail::WorkerQueue> queue_;
};

}  // namespace kiv::sqlite
