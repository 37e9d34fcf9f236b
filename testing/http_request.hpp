#pragma once
// A server-side request made up by a test, as the connection would hand it to a handler.

#include <string>

#include "http/request.hpp"

namespace kiv::testing {

// A request for `method` and `target`, with the path and the query split off the target.
inline http::Request make_request(std::string method, std::string target) {
  http::Request req;
  req.method = std::move(method);
  req.path = std::string(http::target_path(target));
  req.query = std::string(http::target_query(target));
  req.target = std::move(target);
  return req;
}

}  // namespace kiv::testing
