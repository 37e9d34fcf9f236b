#pragma once
// The event payloads the service fills in itself, and the control state its control routes answer
// with. Both travel as values (json::to_value), which keep object members in name order.

#include <string>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/payloads.hpp"

namespace kiv::api {

// The payload of a message sent through the local API: role "user", the sending time as client_time,
// no conversation title and no agent.
sync::MessagePayload sent_message_payload(core::Uuid conversation_id, std::string content,
                                          core::UtcTime sent_at);

// The reply value of the control routes: global_stop, reason (left out when none), updated_at.
json::Value control_state_value(const sync::ControlStateResponse& state);

}  // namespace kiv::api
