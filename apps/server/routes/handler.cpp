/*
 * Turns a failed store call into an HTTP answer by testing its cases in turn; a failure that is
 * neither a store error nor a refusal is answered as a missing session.
 */
#include "server/routes/handler.hpp"

#include "server/error.hpp"
#include "server/session_check.hpp"

namespace kiv::server {

http::Response failure_answer(const store::Failure& failure) {
  if (const auto* e = failure.store_error()) return CentreApiError::from_store_error(*e).into_response();
  if (const auto* k = failure.refusal()) return CentreApiError::from_error_kind(*k).into_response();
  return invalid_session().into_response();
}

}  // namespace kiv::server
