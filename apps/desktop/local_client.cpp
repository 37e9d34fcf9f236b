/*
 * Builds the HTTP client with a five-second default timeout and up to four kept connections,
 * converting a creation failure into the core error type.
 */
#include "desktop/local_client.hpp"

namespace kiv::desktop {

core::Result<http::Client> make_http_client() {
  http::ClientOptions options;
  options.user_agent = std::string(kUserAgent);
  options.timeout = kRequestLimit;
  options.keep_alive = kKeptConnections;
  auto client = http::Client::create(std::move(options));
  if (!client) return core::fail(core::Error(std::move(client.error())));
  return std::move(*client);
}

}  // namespace kiv::desktop
