#include "server/routes/devices.hpp"

namespace kiv::server {

boost::asio::awaitable<http::Response> enroll_device(CentreState, http::Request&) {
  co_return route_not_built("POST /v1/devices/enroll");
}

boost::asio::awaitable<http::Response> list_devices(CentreState, http::Request&) {
  co_return route_not_built("GET /v1/devices");
}

boost::asio::awaitable<http::Response> revoke_device(CentreState, http::Request&) {
  co_return route_not_built("POST /v1/devices/{device_id}/revoke");
}

}  // namespace kiv::server
