#include "server/routes/voice.hpp"

namespace kiv::server {

boost::asio::awaitable<http::Response> grant_voice_session(CentreState, http::Request&) {
  co_return route_not_built("POST /v1/voice/session");
}

}  // namespace kiv::server
