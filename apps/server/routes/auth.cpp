#include "server/routes/auth.hpp"

namespace kiv::server {

boost::asio::awaitable<http::Response> issue_challenge(CentreState, http::Request&) {
  co_return route_not_built("POST /v1/auth/challenge");
}

boost::asio::awaitable<http::Response> verify_challenge(CentreState, http::Request&) {
  co_return route_not_built("POST /v1/auth/verify");
}

boost::asio::awaitable<http::Response> logout_session(CentreState, http::Request&) {
  co_return route_not_built("POST /v1/auth/logout");
}

}  // namespace kiv::server
