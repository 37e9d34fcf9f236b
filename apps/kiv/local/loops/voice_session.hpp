#pragma once
// Voice session credentials from the centre. The grant is kept in memory only and its token never
// leaves the runtime status: not in a reply, an error text or a log line.

#include <boost/asio/awaitable.hpp>

#include "kiv-api/voice.hpp"
#include "local/base/state.hpp"

namespace kiv::local {

// Asks the centre for a session on behalf of the saved login and keeps a grant it gives. Never fails:
// without a usable login nothing is sent; an unusable centre address or a failed or refused request
// logs a warning; each of these answers unavailable and leaves the kept grant as it was. The answer
// of a grant is judged as the voice snapshot judges it, so an expired grant or an empty token is not
// available.
boost::asio::awaitable<api::VoiceSessionStatus> request_voice_session(LocalState state);

}  // namespace kiv::local
