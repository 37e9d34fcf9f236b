#pragma once
// The synchronisation log over HTTP: push, pull and the sync state.

#include "kiv-sync/bodies.hpp"
#include "server/routes/handler.hpp"

namespace kiv::server {

// POST /v1/sync/push: the session check and the push in one trip to the database.
Answer accept_push(CentreState state, Bearer bearer, sync::PushRequest body);

// GET /v1/sync/pull: the session check and the page in one statement.
Answer serve_pull(CentreState state, Bearer bearer, sync::PullQuery query);

// GET /v1/sync/state: the device's cursor and the high-water mark.
Answer report_sync_state(CentreState state, Session session);

}  // namespace kiv::server
