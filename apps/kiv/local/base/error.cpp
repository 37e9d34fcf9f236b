#include "local/base/error.hpp"

#include "kiv-api/status.hpp"

namespace kiv::local {

LocalApiError LocalApiError::bad_request(std::string message) {
  return {std::move(message), 400};
}

LocalApiError LocalApiError::from_error_chain(const core::Error& error) {
  return {error.joined(), 500};
}

http::Response LocalApiError::into_response() const {
  return http::Response::json(json::to_text(api::LocalErrorBody{message}), status);
}

}  // namespace kiv::local
