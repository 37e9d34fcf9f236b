#include "pg/executor.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <pqxx/pqxx>

namespace asio = boost::asio;

namespace kiv::pg {

namespace detail {

struct ExecutorState {
  ExecutorState(Pool p, std::size_t threads) : pool(std::move(p)), threads(threads) {}
  Pool pool;
  asio::thread_pool threads;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// Runs `job` on one of the database threads, then resumes the awaiting coroutine on its own
// executor. The coroutine's frame keeps `job` alive while it is suspended.
template <class Job>
asio::awaitable<void> on_database_thread(asio::thread_pool& threads, Job& job) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&threads, &job](auto handler) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(threads, [&job, handler = std::move(handler), guard = std::move(guard)]() mutable {
          job();
          auto resume_on = guard.get_executor();
          asio::post(resume_on, std::move(handler));
        });
      },
      asio::use_awaitable);
}

// A connection that broke during the work is not handed out again.
void discard_if_broken(PooledConnection& conn) {
  if (!conn->is_open()) conn.discard();
}

}  // namespace

Executor::Executor(Pool pool, std::size_t threads) {
  if (threads == 0) threads = pool.stats().max;
  state_ = std::make_unique<detail::ExecutorState>(std::move(pool), threads);
}

Executor::~Executor() {
  state_->threads.join();
}

Pool& Executor::pool() {
  return state_->pool;
}

asio::awaitable<void> Executor::submit(Work work, Fail fail) {
  auto deadline = Clock::now() + state_->pool.options().acquire_timeout;
  auto job = [&] {
    auto conn = state_->pool.acquire_until(deadline);
    if (!conn) {
      fail(std::move(conn.error()));
      return;
    }
    work(**conn);
    discard_if_broken(*conn);
  };
  co_await on_database_thread(state_->threads, job);
}

}  // namespace kiv::pg
