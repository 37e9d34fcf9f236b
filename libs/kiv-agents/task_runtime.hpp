#pragma once
// The event loop agent tasks live on, with threads of its own. It is never destroyed: the service's
// stop (stop_all_runs) stops it before it kills the tasks' processes, so no task goes on to record an
// ending, and no task's coroutines are torn down while the rest of the program is.

#include <boost/asio/any_io_executor.hpp>

namespace kiv::agents {

// A strand of the task loop for one task's runner, event writer and run: their steps never overlap.
boost::asio::any_io_executor new_task_strand();

// Stops the task loop and waits for its threads to leave it; later tasks never run. Once is enough.
void stop_task_runtime();

}  // namespace kiv::agents
