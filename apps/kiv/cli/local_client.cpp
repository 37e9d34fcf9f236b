/*
 * Builds what a command needs to talk to the service on this device: the endpoint with its token,
 * an HTTP client, and the two joined. Each step returns its error to the caller at once, so no
 * client exists without a resolved endpoint.
 */
#include "cli/local_client.hpp"

#include "http/headers.hpp"
#include "http/query.hpp"
#include "kiv-home/home_dir.hpp"

namespace kiv::cli {

core::Result<LocalEndpoint> local_service_endpoint() {
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  LocalEndpoint endpoint;
  endpoint.base = local_client::base_url();
  auto token = local_client::service_token();
  if (!token) return core::fail(std::move(token.error()));
  endpoint.token = std::move(*token);
  return endpoint;
}

core::Result<http::Client> local_http_client(std::string_view token, std::chrono::milliseconds limit) {
  // The whole header value is tested, prefix included, and the error text leaves the token out.
  if (!http::is_field_value("Bearer " + std::string(token)))
    return core::fail(core::Error(std::string(kBadLocalToken)));
  http::ClientOptions options;
  options.timeout = limit;
  auto client = http::Client::create(std::move(options));
  if (!client) return core::fail(core::Error(client.error()).context("could not build local HTTP client"));
  return std::move(*client);
}

core::Result<local_client::Client> local_service_client(std::chrono::milliseconds limit) {
  auto endpoint = local_service_endpoint();
  if (!endpoint) return core::fail(std::move(endpoint.error()));
  auto client = local_http_client(endpoint->token, limit);
  if (!client) return core::fail(std::move(client.error()));
  // The token is moved only now, because local_http_client above still had to read it.
  return local_client::Client{std::move(endpoint->base), std::move(endpoint->token), std::move(*client)};
}

std::string add_query_param(std::string url, std::string_view key, std::uint64_t value) {
  // A second pair sees the "?" of the first and joins with "&".
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += http::percent_encode(key);
  url += '=';
  url += std::to_string(value);
  return url;
}

}  // namespace kiv::cli
