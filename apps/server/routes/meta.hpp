#pragma once
// The routes that need no session: GET /v1/meta, GET /health, and the fallback for unknown paths.

#include "server/routes/handler.hpp"

namespace kiv::server {

// 200 with MetaResponse: name, protocol version, the centre's clock and the features available now
// ("global_stop_active" only when the control state was read and its stop is on). Never an error.
Answer report_meta(CentreState state);

// 200 {"database":true,"status":"ok",...} when "SELECT 1" succeeds on the pool, else 503 with
// "degraded" and false; the uptime by the wall clock from started_at, the number of live sessions.
Answer report_health(CentreState state);

// 404 {"error":{"code":"not_found","message":"unknown endpoint"}} for any method and path no route has.
http::Response reject_unknown_endpoint();

}  // namespace kiv::server
