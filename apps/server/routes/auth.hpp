#pragma once
// Login by signed challenge, and logout.
// Until a handler's body is built it answers 500 with the centre's error body.

#include "server/routes/handler.hpp"

namespace kiv::server {

// POST /v1/auth/challenge: a single-use challenge for a trusted device.
boost::asio::awaitable<http::Response> issue_challenge(CentreState state, http::Request& req);

// POST /v1/auth/verify: consumes the challenge, checks the signature and opens a session.
boost::asio::awaitable<http::Response> verify_challenge(CentreState state, http::Request& req);

// POST /v1/auth/logout: revokes the caller's session.
boost::asio::awaitable<http::Response> logout_session(CentreState state, http::Request& req);

}  // namespace kiv::server
