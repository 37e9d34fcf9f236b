#pragma once
// Pipes of a child on an Asio event loop.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "process/pipe.hpp"

namespace kiv::process {

// The pipe as a stream descriptor of the loop, for async reads (the pipe is given away). Writes to
// a child's standard input go through Pipe::write_all, which keeps SIGPIPE away.
inline boost::asio::posix::stream_descriptor async_stream(const boost::asio::any_io_executor& executor,
                                                          Pipe pipe) {
  return boost::asio::posix::stream_descriptor(executor, pipe.release());
}

}  // namespace kiv::process
