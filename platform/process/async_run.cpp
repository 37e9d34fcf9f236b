/*
 * Spawns a child and collects its output and exit status in coroutines, racing them against a
 * deadline when there is a limit. async_run moves the parent's pipe ends into stream descriptors,
 * reads both to their end at once and only then calls async_wait_exit. Read failures are put aside
 * until that wait is over, so a failed read does not skip the reaping.
 */
#include "process/async_run.hpp"

#include <fcntl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

namespace kiv::process {

namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

// Appends the stream to `sink` until its end; the first failure other than the end is kept.
asio::awaitable<void> read_all(stream_descriptor* stream, std::string& sink, std::error_code& failure) {
  if (stream == nullptr) co_return;
  std::array<char, 8192> buffer;
  while (true) {
    auto [ec, n] =
        co_await stream->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // n is zero at the end or on an error, so the append needs no check first.
    sink.append(buffer.data(), n);
    if (ec == asio::error::eof) co_return;
    if (ec) {
      failure = std::error_code(ec.value(), std::generic_category());
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<Result<ExitStatus>> async_wait_exit(Child& child) {
  auto executor = co_await asio::this_coro::executor;
  if (child.exit_fd() >= 0) {
    // stream_descriptor closes what it holds, so it gets a duplicate and the child keeps its own
    // pidfd.
    if (int fd = ::fcntl(child.exit_fd(), F_DUPFD_CLOEXEC, 3); fd >= 0) {
      stream_descriptor ended(executor, fd);
      auto [ec] =
          co_await ended.async_wait(stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
      (void)ec;  // a failed wait falls back to looking
    }
  }
  // Readability only tells that the child ended; try_wait does the reaping, so this loop runs in
  // both cases. Without a pidfd the pauses grow 1, 2, 4, 8, 16 and then 20 ms.
  asio::steady_timer timer(executor);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    auto ended = child.try_wait();
    if (!ended) co_return std::unexpected(ended.error());
    if (*ended) co_return **ended;
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

asio::awaitable<Result<Output>> async_run(Command command, std::optional<std::chrono::milliseconds> limit) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto started = spawn(command);
  if (!started) co_return std::unexpected(started.error());
  Child& child = *started;

  std::optional<stream_descriptor> out, err;
  if (child.out().is_open()) out.emplace(executor, child.out().release());
  if (child.err().is_open()) err.emplace(executor, child.err().release());

  Output output;
  std::error_code out_failure, err_failure;
  std::optional<Result<ExitStatus>> ended;
  auto collect = [&]() -> asio::awaitable<void> {
    // Read one after the other, a child blocked on the full second pipe would never close the
    // first.
    co_await (read_all(out ? &*out : nullptr, output.out, out_failure) &&
              read_all(err ? &*err : nullptr, output.err, err_failure));
    ended = co_await async_wait_exit(child);
  };
  if (limit) {
    asio::steady_timer deadline(executor, *limit);
    auto first = co_await (collect() || deadline.async_wait(asio::use_awaitable));
    // Index 1 means the deadline finished first; the kill also reaches a group whose leader has
    // ended while another member still holds a pipe open.
    if (first.index() == 1) {
      (void)child.kill();
      co_return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
  } else {
    co_await collect();
  }
  if (out_failure) co_return std::unexpected(out_failure);
  if (err_failure) co_return std::unexpected(err_failure);
  if (!*ended) co_return std::unexpected(ended->error());
  output.status = **ended;
  co_return output;
}

}  // namespace kiv::process
