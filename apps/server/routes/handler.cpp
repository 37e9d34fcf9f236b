#include "server/routes/handler.hpp"

#include "server/error.hpp"
#include "server/session_check.hpp"

namespace kiv::server {

http::Response store_failure(const store::StoreError& error) {
  return CentreApiError::from_store_error(error).into_response();
}

http::Response sync_failure(const store::StoreError& error) {
  return kind_failure(store::map_store_error(error));
}

http::Response kind_failure(const core::ErrorKind& error) {
  return CentreApiError::from_error_kind(error).into_response();
}

http::Response session_refusal() {
  return invalid_session().into_response();
}

}  // namespace kiv::server
