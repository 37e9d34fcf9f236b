#pragma once
// Login by signed challenge, and logout.

#include "kiv-sync/devices.hpp"
#include "server/routes/handler.hpp"

namespace kiv::server {

// POST /v1/auth/challenge: a single-use challenge for a trusted device.
Answer issue_challenge(CentreState state, sync::ChallengeRequest body);

// POST /v1/auth/verify: consumes the challenge, checks the signature and opens a session.
Answer verify_challenge(CentreState state, sync::VerifyRequest body);

// POST /v1/auth/logout: revokes the caller's session.
Answer logout_session(CentreState state, Session session);

}  // namespace kiv::server
