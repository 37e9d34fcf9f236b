#pragma once
// The centre's route table. Paths match exactly, segment by segment; a known path with a method it
// does not carry answers 405 with an empty body; any other path gets the JSON 404 of the fallback.

#include "http/router.hpp"
#include "server/state.hpp"

namespace kiv::server {

// The sixteen bindings in table order, each handler given a copy of `state`, and the fallback.
// Request tracing (token query values masked, no headers) is the server's, set in centre_server_options.
http::Router build_centre_router(CentreState state);

}  // namespace kiv::server
