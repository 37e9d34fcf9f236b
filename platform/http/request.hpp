#pragma once
// One HTTP request as a handler sees it.

#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"

namespace kiv::http {

namespace detail {
class Exchange;
}

struct PathParam {
  std::string name;
  std::string value;  // percent-decoded
};

struct Request {
  std::string method;     // as sent, e.g. "GET"
  std::string target;     // request target as sent
  std::string path;       // target up to "?", still percent-encoded
  std::string query;      // raw text after the first "?", empty when there is none
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::vector<PathParam> params;  // the route's {name} segments, set by the router
  std::string body;               // filled by read_body / read_json_body
  bool body_read = false;

  // The connection the request came in on; null for a request built by hand, whose body is then
  // taken as it stands.
  detail::Exchange* exchange = nullptr;

  // Value of the path parameter `name`, empty when the route has none of that name.
  std::string_view param(std::string_view name) const;
};

// Path part of a request target: the text before "?"; an absolute target ("http://host/p") loses its
// scheme and authority.
std::string_view target_path(std::string_view target);
// Query part of a request target: the text after the first "?", or empty.
std::string_view target_query(std::string_view target);

}  // namespace kiv::http
