#pragma once
// Carrying out one control intent, typed or spoken: the UI state, voice listening, a sync, the
// emergency stop or an exit request, answered with what was done and the UI state afterwards.

#include <boost/asio/awaitable.hpp>

#include "kiv-api/ui.hpp"
#include "kiv-core/error.hpp"
#include "local/base/state.hpp"

namespace kiv::local {

// Each change of the UI state is one short hold of the status lock at the time read just before it;
// no lock is held while the centre, the replica or a voice session is awaited. A failed sync, stop or
// resume comes back with success false and its failure as the message (also recorded as the latest
// activity); only a failing voice control fails the call, with nothing recorded.
boost::asio::awaitable<core::Result<api::ControlResult>> run_ui_command(LocalState state,
                                                                        api::ControlIntent intent);

}  // namespace kiv::local
