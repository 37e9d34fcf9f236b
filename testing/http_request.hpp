#pragma once
// A server-side request made up by a test, as the connection would hand it to a handler.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/inputs.hpp"
#include "http/request.hpp"
#include "testing/run.hpp"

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

// `body` read as T the way a route reads it (http::read_json_record), sent with `content_type` as its
// Content-Type header, or with none.
template <class T>
std::expected<T, http::Response> read_request_body(std::optional<std::string_view> content_type,
                                                   std::string_view body) {
  http::Request req = make_request("POST", "/");
  if (content_type) req.headers.add("Content-Type", std::string(*content_type));
  req.body = std::string(body);
  return run(http::read_json_record<T>(req));
}

}  // namespace kiv::testing
