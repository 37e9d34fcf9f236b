#pragma once
// The shape of a centre route handler: a copy of the state and the request in, the answer out.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "server/state.hpp"

namespace kiv::server {

using CentreHandler = boost::asio::awaitable<http::Response> (*)(CentreState state, http::Request& req);

// The answer of a route whose handler is not in this build yet: Internal, logged, 500 "internal_error".
http::Response route_not_built(std::string_view route);

}  // namespace kiv::server
