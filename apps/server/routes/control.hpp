#pragma once
// The owner-wide emergency stop.
// Until a handler's body is built it answers 500 with the centre's error body.

#include "server/routes/handler.hpp"

namespace kiv::server {

// GET /v1/control: the control state.
boost::asio::awaitable<http::Response> report_control_state(CentreState state, http::Request& req);

// POST /v1/control/stop: sets a stop.
boost::asio::awaitable<http::Response> request_stop(CentreState state, http::Request& req);

// DELETE /v1/control/stop: clears the global stop.
boost::asio::awaitable<http::Response> lift_global_stop(CentreState state, http::Request& req);

}  // namespace kiv::server
