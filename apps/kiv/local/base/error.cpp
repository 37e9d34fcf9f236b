#include "local/base/error.hpp"

#include "kiv-api/status.hpp"
#include "kiv-sync/protocol.hpp"

namespace kiv::local {

LocalApiError LocalApiError::bad_request(std::string message) {
  return {std::move(message), 400};
}

LocalApiError LocalApiError::from_error(const core::Error& error) {
  const auto& kind = error.kind();
  if (!kind) return {error.joined(), 500};
  std::string message = error.joined();
  // A not found or a conflict is answered in its own words: the root of the chain without the kind's.
  if (kind->kind == core::Kind::NotFound || kind->kind == core::Kind::Conflict)
    message.replace(message.size() - kind->display().size(), std::string::npos, kind->message);
  return {std::move(message), sync::error_answer(kind->kind).status};
}

http::Response LocalApiError::into_response() const {
  return http::Response::json(json::to_text(api::LocalErrorBody{message}), status);
}

}  // namespace kiv::local
