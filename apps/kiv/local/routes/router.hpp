#pragma once
// The router of the local API: GET /health without a token and the 44 guarded route-method pairs
// under "/v1/", in the order of the route table.

#include "http/router.hpp"
#include "kiv-core/error.hpp"
#include "local/base/state.hpp"

namespace kiv::local {

// Reads the service token once (a later change of the file takes effect at the next start); every
// guarded route gets the token layer and a copy of `state`. Fails with the error of service_token.
core::Result<http::Router> build_router(const LocalState& state);

}  // namespace kiv::local
