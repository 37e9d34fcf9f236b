#pragma once
// The live channel: GET /v1/ws upgrades to a WebSocket session that follows new events and stop
// signals, and answers pull, push, ping and applied frames.

#include "server/routes/handler.hpp"

namespace kiv::server {

inline constexpr const char* kWsLogTarget = "kiv-server::ws";

// GET /v1/ws: authenticates by the `token` query parameter, else the Authorization header. Refusals in
// order: a repeated `token` (400), a request that is no WebSocket handshake, no token (401 "missing
// bearer token"), a token of no valid session (401).
boost::asio::awaitable<http::Response> upgrade_websocket(CentreState state, http::Request& req);

}  // namespace kiv::server
