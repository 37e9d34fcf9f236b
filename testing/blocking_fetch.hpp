#pragma once
// One HTTP request from a test's own thread, outside any asynchronous runtime.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <expected>

#include "http/client.hpp"

namespace kiv::testing {

// client.fetch(request) on an io_context of its own; an exception comes back as a transport error.
inline std::expected<http::ClientResponse, http::ClientError> fetch_blocking(const http::Client& client,
                                                                             http::ClientRequest request) {
  boost::asio::io_context io;
  std::expected<http::ClientResponse, http::ClientError> out =
      std::unexpected(http::ClientError{http::ClientErrorKind::transport, "the request did not complete"});
  boost::asio::co_spawn(io, client.fetch(std::move(request)), [&](std::exception_ptr thrown, auto result) {
    if (!thrown) {
      out = std::move(result);
      return;
    }
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      out = std::unexpected(http::ClientError{http::ClientErrorKind::transport, e.what()});
    }
  });
  io.run();
  return out;
}

}  // namespace kiv::testing
