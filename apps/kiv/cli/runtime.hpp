#pragma once
// The command line's asynchronous runtime: the event loop of the main thread, which runs the run
// sequence and every command, and worker threads for the tasks that commands spawn.

#include <boost/asio/thread_pool.hpp>

namespace kiv::cli {

inline constexpr int kRuntimeFailedStatus = 101;

// One worker thread per logical processor, started on the first call so that commands that spawn
// nothing do not pay for them. Ends the process with status 101 when the threads cannot be started.
boost::asio::thread_pool& workers();

// "Failed building the Runtime: {cause}" on standard error, then status 101.
[[noreturn]] void runtime_failed(std::string_view cause);

}  // namespace kiv::cli
