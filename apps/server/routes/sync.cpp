#include "server/routes/sync.hpp"

namespace kiv::server {

boost::asio::awaitable<http::Response> accept_push(CentreState, http::Request&) {
  co_return route_not_built("POST /v1/sync/push");
}

boost::asio::awaitable<http::Response> serve_pull(CentreState, http::Request&) {
  co_return route_not_built("GET /v1/sync/pull");
}

boost::asio::awaitable<http::Response> report_sync_state(CentreState, http::Request&) {
  co_return route_not_built("GET /v1/sync/state");
}

}  // namespace kiv::server
