#include "server/routes/control.hpp"

namespace kiv::server {

boost::asio::awaitable<http::Response> report_control_state(CentreState, http::Request&) {
  co_return route_not_built("GET /v1/control");
}

boost::asio::awaitable<http::Response> request_stop(CentreState, http::Request&) {
  co_return route_not_built("POST /v1/control/stop");
}

boost::asio::awaitable<http::Response> lift_global_stop(CentreState, http::Request&) {
  co_return route_not_built("DELETE /v1/control/stop");
}

}  // namespace kiv::server
