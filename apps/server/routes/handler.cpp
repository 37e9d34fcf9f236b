#include "server/routes/handler.hpp"

#include <string>

#include "server/error.hpp"

namespace kiv::server {

http::Response route_not_built(std::string_view route) {
  return CentreApiError::from_error_kind(core::ErrorKind::internal("route not built yet: " + std::string(route)))
      .into_response();
}

}  // namespace kiv::server
