/*
 * Prepares the 401 refusal once, when the layer is built, hands it with the expected token to the
 * bearer layer, and answers the health route from default values.
 */
#include "local/routes/token_layer.hpp"

#include "http/bearer.hpp"
#include "local/base/error.hpp"

namespace kiv::local {

http::Layer require_local_token(std::string expected) {
  return http::bearer_token_layer(std::move(expected),
                                  LocalApiError{std::string(kInvalidToken), 401}.into_response());
}

boost::asio::awaitable<http::Response> report_health() {
  co_return json_reply(HealthAnswer{});
}

}  // namespace kiv::local
