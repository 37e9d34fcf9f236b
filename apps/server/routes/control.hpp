#pragma once
// The owner-wide emergency stop: read it, set it (scope global, stored, sent to every live session of
// the owner and audited; scope local only acknowledged) and lift it.

#include <string>
#include <string_view>

#include "kiv-sync/control.hpp"
#include "server/routes/handler.hpp"

namespace kiv::server {

// A stored stop reason holds at most this many characters (Unicode scalar values).
inline constexpr std::size_t kMaxStopReasonChars = 200;
inline constexpr std::string_view kLocalStopReason = "local stop requested";

// The first kMaxStopReasonChars characters of a UTF-8 text; shorter texts as they are.
std::string cut_stop_reason(std::string_view reason);

// GET /v1/control: the control state.
Answer report_control_state(CentreState state, Session session);

// POST /v1/control/stop: sets a stop.
Answer request_stop(CentreState state, Session session, sync::ControlStopRequest body);

// DELETE /v1/control/stop: clears the global stop.
Answer lift_global_stop(CentreState state, Session session);

}  // namespace kiv::server
