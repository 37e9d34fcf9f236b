#pragma once
// The synchronisation log over HTTP: push, pull and the sync state.

#include <vector>

#include "kiv-store/sync_engine.hpp"
#include "kiv-sync/bodies.hpp"
#include "server/routes/handler.hpp"

namespace kiv::server {

// The engine over the centre's limits.
store::SyncEngine sync_engine(const CentreState& state);

// POST /v1/sync/push: inserts pushed events exactly once, with their content, in one transaction.
Answer accept_push(CentreState state, Bearer bearer, sync::PushRequest body);

// GET /v1/sync/pull: events by position.
Answer serve_pull(CentreState state, Bearer bearer, sync::PullQuery query);

// GET /v1/sync/state: the device's cursor and the high-water mark.
Answer report_sync_state(CentreState state, Session session);

}  // namespace kiv::server
