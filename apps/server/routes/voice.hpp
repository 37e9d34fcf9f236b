#pragma once
// Voice session credentials.
// Until a handler's body is built it answers 500 with the centre's error body.

#include "server/routes/handler.hpp"

namespace kiv::server {

// POST /v1/voice/session: a short-lived voice session from the voice gateway.
boost::asio::awaitable<http::Response> grant_voice_session(CentreState state, http::Request& req);

}  // namespace kiv::server
