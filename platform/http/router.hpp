#pragma once
// Route table: exact paths with one-segment parameters, method routing, per-route layers.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kiv::http {

// A route's handler. The request lives until the reply has been sent.
using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// A layer wraps the rest of its route: it sees the request first and either answers itself
// or calls `next` and returns (or changes) what that gives.
using Layer = std::function<boost::asio::awaitable<Response>(Request&, const Handler& next)>;

class Router {
 public:
  // Registers `handler` for `method` on `pattern`. A pattern is "/"-separated literal segments and
  // parameters "{name}", each matching one non-empty segment; paths match exactly (no prefixes, no
  // trailing-slash tolerance), literals before parameters. `layers` run in the given order, the first
  // outermost. A fault in the pattern or a second handler for the same method and path is kept in error().
  Router& add(std::string_view method, std::string_view pattern, Handler handler,
              std::vector<Layer> layers = {});

  // Answers requests whose path matches no route; without one they get 404 with an empty body.
  // A path that matches with the wrong method always gets 405.
  Router& fallback(Handler handler);

  // The first fault met while routes were added.
  const std::optional<std::string>& error() const { return error_; }

  // Path match (404 or the fallback), method match (405 with Allow, HEAD served by GET), then the
  // route's layers and handler. The HEAD body is dropped by the server, not here.
  boost::asio::awaitable<Response> handle(Request& req) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the parameter's name
    bool param = false;
  };
  struct MethodRoute {
    std::string method;
    Handler handler;
  };
  struct PathRoute {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<MethodRoute> methods;
  };

  const PathRoute* match(const std::vector<std::string_view>& segments) const;

  std::vector<PathRoute> paths_;
  Handler fallback_;
  std::optional<std::string> error_;
};

}  // namespace kiv::http
