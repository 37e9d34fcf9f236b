#pragma once
// The synchronisation log: push, pull and the sync state.
// Until a handler's body is built it answers 500 with the centre's error body.

#include "server/routes/handler.hpp"

namespace kiv::server {

// POST /v1/sync/push: inserts pushed events exactly once.
boost::asio::awaitable<http::Response> accept_push(CentreState state, http::Request& req);

// GET /v1/sync/pull: events by position.
boost::asio::awaitable<http::Response> serve_pull(CentreState state, http::Request& req);

// GET /v1/sync/state: the device's cursor and the high-water mark.
boost::asio::awaitable<http::Response> report_sync_state(CentreState state, http::Request& req);

}  // namespace kiv::server
