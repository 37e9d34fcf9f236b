#pragma once
// The centre's HTTP server: its options and the binding of the configured listen address.

#include <string_view>

#include "http/server.hpp"
#include "kiv-core/error.hpp"
#include "server/config.hpp"
#include "server/state.hpp"

namespace kiv::server {

// Request tracing to the "http" logger (debug; answers of 500 and above at error level), the `token`
// query value masked, headers never logged; a 2 MiB body limit; a 64 KiB header limit, and the header
// of a request due within the idle time-out, so that no connection is held by a slow sender.
http::ServerOptions centre_server_options();

// Under a token that serves loopback addresses only (loopback_only_token), refuses a bind whose text
// resolves to any address outside 127.0.0.0/8 and ::1: "refusing to listen on {bind} with {token}"
// caused by what to do instead. A text that does not resolve passes: its bind fails with the reason.
core::Status check_bind_reach(const CentreConfig& config);

// Resolves `bind_text`, builds the router over `state` and binds the first address that takes it.
// Failure: "could not bind {bind_text}" caused by "could not resolve to any address", the resolution
// error, or the last address's bind error. The address bound is held to check_bind_reach's rule too.
core::Result<http::Server> bind_centre(std::string_view bind_text, const CentreState& state);

}  // namespace kiv::server
