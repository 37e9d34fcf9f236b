#pragma once
// Running a loop a test starts until what the test waits for holds, then cancelling the loop and
// draining its io_context, so that nothing the loop started outlives the io_context.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "testing/event_deadline.hpp"

namespace kiv::testing {

// Runs `loop` on `io`, from this thread, until `done()` holds (looked at after every handler and at
// least every 10 ms), the loop has ended, or `deadline` has passed. Then cancels the loop (a terminal
// cancellation: the operation it awaits, or else its next one, ends with operation_aborted) and runs
// `io` until it has no work left, so that a job still completing onto it (a replica job, a timer)
// finishes first. Returns whether `done()` held. An exception the loop ended with before it was
// cancelled is rethrown; a loop that has not returned a deadline after its cancellation aborts the
// test program, as destroying `io` then would be undefined.
template <class Done>
bool run_until(boost::asio::io_context& io, boost::asio::awaitable<void> loop, Done done,
               std::chrono::steady_clock::duration deadline = kEventDeadline) {
  namespace asio = boost::asio;
  asio::cancellation_signal cancel;
  bool ended = false;
  bool cancelled = false;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(loop), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                   ended = true;
                   if (!cancelled) failure = e;
                 }));

  const auto until = std::chrono::steady_clock::now() + deadline;
  bool held = static_cast<bool>(done());
  while (!held && !ended && !io.stopped() && std::chrono::steady_clock::now() < until) {
    io.run_one_for(std::chrono::milliseconds(10));
    held = static_cast<bool>(done());
  }

  cancelled = true;
  if (!ended) cancel.emit(asio::cancellation_type::terminal);
  io.restart();
  const auto drained_by = std::chrono::steady_clock::now() + deadline;
  while (!io.stopped() && std::chrono::steady_clock::now() < drained_by)
    io.run_one_for(std::chrono::milliseconds(10));
  if (!io.stopped() || !ended) {
    std::fputs("run_until: the loop had work left a deadline after its cancellation\n", stderr);
    std::abort();
  }
  io.restart();
  if (failure) std::rethrow_exception(failure);
  return held;
}

}  // namespace kiv::testing
