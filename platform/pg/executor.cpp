#include "pg/executor.hpp"

#include <poll.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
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

// A queued turn's resumption: the pool's hand-over or the deadline, whichever comes first, posts the
// awaiting coroutine's handler; the other finds it gone.
struct TurnWake {
  std::mutex mutex;
  bool fired = false;
  std::move_only_function<void()> resume;

  void fire() {
    std::move_only_function<void()> now;
    {
      std::lock_guard lock(mutex);
      fired = true;
      now = std::exchange(resume, nullptr);
    }
    if (now) now();
  }
};

// Waits for the turn to be served or for the deadline.
asio::awaitable<void> wait_for_turn(const std::shared_ptr<TurnWake>& turn, Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        std::move_only_function<void()> resume = [handler = std::move(handler),
                                                  guard = std::move(guard)]() mutable {
          auto resume_on = guard.get_executor();
          asio::post(resume_on, std::move(handler));
        };
        bool now = false;
        {
          std::lock_guard lock(turn->mutex);
          now = turn->fired;
          if (!now) turn->resume = std::move(resume);
        }
        if (now) resume();
        timer.async_wait([turn](boost::system::error_code) { turn->fire(); });
      },
      asio::use_awaitable);
}

// A connection left between a statement sent and its reply (a broken one, or the coroutine destroyed
// while it waits) is not used again.
struct DiscardUnless {
  PooledConnection& conn;
  const bool& finished;
  ~DiscardUnless() {
    if (!finished) conn.discard();
  }
};

// The connection's socket watched by the coroutine's executor, given back to libpq (not closed) at the end.
class WatchedSocket {
 public:
  WatchedSocket(const asio::any_io_executor& ex, int fd) : socket_(ex, fd) {}
  ~WatchedSocket() {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    socket_.release();
  }
  WatchedSocket(const WatchedSocket&) = delete;
  WatchedSocket& operator=(const WatchedSocket&) = delete;
  // Returns at once while data waits unread (libpq may leave some in the socket after a read, and
  // the reactor reports only new arrivals), else when more comes.
  asio::awaitable<void> readable() {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) co_return;
    co_await socket_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
  }

 private:
  asio::posix::stream_descriptor socket_;
};

}  // namespace

Executor::Executor(Pool pool, std::size_t threads) {
  if (threads == 0) threads = pool.stats().max;
  state_ = std::make_unique<detail::ExecutorState>(std::move(pool), threads);
}

Executor::~Executor() {
  state_->pool.withdraw_turns();
  state_->threads.join();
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

asio::awaitable<Result<PooledConnection>> Executor::acquire_here(Clock::time_point deadline) {
  // The pool's handle is kept: a turn woken by the executor's end resumes after it.
  Pool pool = state_->pool;
  auto turn = std::make_shared<TurnWake>();
  auto offer = pool.offer([turn] { turn->fire(); });
  if (offer.turn) {
    co_await wait_for_turn(turn, deadline);
    offer = pool.settle(offer.turn);
    if (!offer.connection && !offer.place)
      co_return std::unexpected(Error{"timed out waiting for a database connection", {}, {}});
  }
  if (offer.connection) co_return std::move(*offer.connection);
  std::optional<Result<PooledConnection>> opened;
  auto job = [&] { opened.emplace(pool.open_placed()); };
  co_await on_database_thread(state_->threads, job);
  co_return std::move(*opened);
}

asio::awaitable<Result<pqxx::result>> Executor::run_here(Call call) {
  if (call.statements.empty()) co_return std::unexpected(Error{"a call without a statement", {}, {}});
  auto conn = co_await acquire_here(Clock::now() + state_->pool.options().acquire_timeout);
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  if (call.prepared && !conn->prepared(call.prepared->name)) {
    std::optional<Error> failed;
    auto job = [&] {
      try {
        (*conn)->prepare(call.prepared->name, call.prepared->sql);
        (*conn)->prepare_now(call.prepared->name);
        conn->note_prepared(call.prepared->name);
      } catch (...) {
        failed = current_exception_error();
      }
    };
    co_await on_database_thread(state_->threads, job);
    if (failed) {
      discard_if_broken(*conn);
      co_return std::unexpected(std::move(*failed));
    }
  }
  // The statements go out through a pipeline, whose reply is read as it comes without blocking; its
  // leftovers are never seen by the connection's next user, who finds the connection idle.
  bool finished = false;
  std::optional<Error> failed;
  std::optional<pqxx::result> rows;
  try {
    DiscardUnless kept(*conn, finished);
    WatchedSocket socket(co_await asio::this_coro::executor, (*conn)->sock());
    pqxx::nontransaction tx(**conn);
    pqxx::pipeline line(tx);
    line.retain(static_cast<int>(call.statements.size()));
    std::vector<pqxx::pipeline::query_id> ids;
    for (const auto& statement : call.statements) ids.push_back(line.insert(statement));
    line.resume();
    // In order: a statement that failed has its error as its result (retrieve throws it), and the
    // server runs none after it.
    for (auto id : ids) {
      while (!line.is_finished(id)) {
        co_await socket.readable();
        line.resume();
      }
      try {
        auto got = line.retrieve(id);
        if (id == ids.back()) rows.emplace(std::move(got));
      } catch (const pqxx::sql_error&) {
        // After the last statement the server's answer is whole and the connection fine; after an
        // earlier one the pipeline may still count the rest as pending (and cancel them): not reused.
        finished = id == ids.back();
        throw;
      }
    }
    finished = true;
    line.complete();
    tx.commit();
  } catch (...) {
    failed = current_exception_error();
  }
  discard_if_broken(*conn);
  if (failed) co_return std::unexpected(std::move(*failed));
  co_return std::move(*rows);
}

}  // namespace kiv::pg
