#pragma once
// The live channel: GET /v1/ws upgrades to a WebSocket session that follows new events and stop
// signals. Until the session is built the route answers 500 with the centre's error body.

#include "server/routes/handler.hpp"

namespace kiv::server {

// GET /v1/ws: authenticates by the `token` query parameter, else the Authorization header.
boost::asio::awaitable<http::Response> upgrade_websocket(CentreState state, http::Request& req);

}  // namespace kiv::server
