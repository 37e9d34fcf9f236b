#pragma once
// Voice session credentials: refused while the global stop is active, else issued by the configured
// voice gateway and audited without the credential.

#include "server/routes/handler.hpp"

namespace kiv::server {

// POST /v1/voice/session: a short-lived voice session from the voice gateway. The body is not read.
Answer grant_voice_session(CentreState state, Session session);

}  // namespace kiv::server
