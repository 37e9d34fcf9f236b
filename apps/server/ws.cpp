#include "server/ws.hpp"

namespace kiv::server {

boost::asio::awaitable<http::Response> upgrade_websocket(CentreState, http::Request&) {
  co_return route_not_built("GET /v1/ws");
}

}  // namespace kiv::server
