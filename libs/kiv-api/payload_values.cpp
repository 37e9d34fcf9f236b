/*
 * Sets four members of a message payload and leaves the rest at their defaults; the control state
 * goes through the JSON library's generic value conversion.
 */
#include "kiv-api/payload_values.hpp"

namespace kiv::api {

sync::MessagePayload sent_message_payload(core::Uuid conversation_id, std::string content,
                                          core::UtcTime sent_at) {
  sync::MessagePayload p;
  p.conversation_id = conversation_id;
  p.role = core::MessageRole::User;
  p.content = std::move(content);
  p.client_time = sent_at;
  return p;
}

json::Value control_state_value(const sync::ControlStateResponse& state) {
  return json::to_value(state);
}

}  // namespace kiv::api
