#pragma once
// Running a command to its end on an Asio event loop: its output is read and its end awaited
// without blocking the loop's threads.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>

#include "process/child.hpp"
#include "process/run.hpp"

namespace kiv::process {

// As run(), on the awaiting coroutine's executor: reads the piped streams and waits for the exit
// asynchronously. With a limit, a child still running or still holding its output open when it
// passes is killed (its whole group, when it has one), and the result is std::errc::timed_out.
boost::asio::awaitable<Result<Output>> async_run(Command command,
                                                 std::optional<std::chrono::milliseconds> limit);

// Waits on the awaiting coroutine's executor until `child` has ended and gives its status: on its
// pidfd when it has one, else by looking now and then.
boost::asio::awaitable<Result<ExitStatus>> async_wait_exit(Child& child);

}  // namespace kiv::process
