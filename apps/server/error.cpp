/*
 * Turns failures into the JSON error a route sends back. The from_ functions all end in make,
 * which looks up status and code by kind, and into_response writes the body.
 */
#include "server/error.hpp"

#include "json/api.hpp"
#include "kiv-sync/api_error.hpp"
#include "kiv-sync/protocol.hpp"
#include "log/log.hpp"

namespace kiv::server {

CentreApiError CentreApiError::make(core::Kind kind, std::string message) {
  const auto& answer = sync::error_answer(kind);
  return CentreApiError{answer.status, std::string(answer.code), std::move(message)};
}

CentreApiError CentreApiError::from_error_kind(const core::ErrorKind& error) {
  switch (error.kind) {
    case core::Kind::Unavailable:
    case core::Kind::Storage:
    case core::Kind::Internal:
      kiv::log::get(kErrorLogTarget)->error("internal error error={}", error.display());
      return make(error.kind, "internal error");
    // A kind added later lands here and its display text goes to the client; one with private
    // detail needs a case above.
    default:
      return make(error.kind, error.display());
  }
}

CentreApiError CentreApiError::from_error(const core::Error& error) {
  // Without a kind, the joined chain goes to the log and the client reads only "internal error".
  if (error.kind()) return from_error_kind(*error.kind());
  return from_error_kind(core::ErrorKind::internal(error.joined()));
}

CentreApiError CentreApiError::from_store_error(const store::StoreError& error) {
  kiv::log::get(kErrorLogTarget)->error("storage failure error={}", error.text());
  return make(core::Kind::Internal, "storage failure");
}

http::Response CentreApiError::into_response() const {
  return http::Response::json(json::to_text(sync::ApiErrorBody{sync::ApiErrorDetail{code, message}}), status);
}

}  // namespace kiv::server
