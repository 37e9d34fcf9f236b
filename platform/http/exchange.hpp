#pragma once
// The link between a request and the connection that carries it; implemented by the server.

#include <boost/asio/awaitable.hpp>
#include <string>

namespace kiv::http {
struct Request;
}

namespace kiv::http::detail {

enum class BodyOutcome {
  complete,   // the whole body is in Request::body
  too_large,  // over the server's body limit
  failed,     // could not be received; `error` says why
};

struct BodyRead {
  BodyOutcome outcome = BodyOutcome::complete;
  std::string error;
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  // Reads the whole body into req.body under the server's limit.
  virtual boost::asio::awaitable<BodyRead> read_body(Request& req) = 0;
};

}  // namespace kiv::http::detail
