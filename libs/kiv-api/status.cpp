/*
 * Gives a stop request's scope as a borrowed view, not a copy.
 */
#include "kiv-api/status.hpp"

namespace kiv::api {

std::string_view requested_scope(const StopRequest& request) {
  return request.scope ? std::string_view(*request.scope) : kGlobalScope;
}

}  // namespace kiv::api
