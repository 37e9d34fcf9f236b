#pragma once
// The centre's HTTP server: its options and the binding of the configured listen address.

#include <string_view>

#include "http/server.hpp"
#include "kiv-core/error.hpp"
#include "server/state.hpp"

namespace kiv::server {

// Request tracing to the "http" logger (debug; answers of 500 and above at error level), the `token`
// query value masked, headers never logged; a 2 MiB body limit; a 64 KiB header limit, and the header
// of a request due within the idle time-out, so that no connection is held by a slow sender.
http::ServerOptions centre_server_options();

// Resolves `bind_text`, builds the router over `state` and binds the first address that takes it.
// Failure: "could not bind {bind_text}" caused by "could not resolve to any address", the resolution
// error, or the last address's bind error.
core::Result<http::Server> bind_centre(std::string_view bind_text, const CentreState& state);

}  // namespace kiv::server
