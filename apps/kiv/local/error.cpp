/*
 * Turns failures into HTTP responses: a factory pairs a message with its status, 400 for a bad
 * request and 500 for an error chain or a JSON error, and into_response() writes that message as
 * the JSON body.
 */
#include "local/error.hpp"

#include "kiv-api/status.hpp"

namespace kiv::local {

LocalApiError LocalApiError::bad_request(std::string message) {
  return {std::move(message), 400};
}

LocalApiError LocalApiError::from_error_chain(const core::Error& error) {
  return {error.joined(), 500};
}

LocalApiError LocalApiError::from_json_error(const json::ReadError& error) {
  return {error.text(), 500};
}

http::Response LocalApiError::into_response() const {
  return http::Response::json(json::to_text(api::LocalErrorBody{message}), status);
}

// This and the next two differ only in the reply type they pass to respond().
http::Response voice_snapshot_response(const Reply<api::VoiceSnapshot>& reply) {
  return respond(reply);
}
http::Response agent_task_response(const Reply<api::AgentTaskState>& reply) {
  return respond(reply);
}
http::Response file_response(const Reply<api::FileDto>& reply) {
  return respond(reply);
}

http::Response not_implemented() {
  return LocalApiError{"not implemented", 500}.into_response();
}

}  // namespace kiv::local
