#include "cli/local_client.hpp"

#include "http/headers.hpp"
#include "http/query.hpp"
#include "kiv-core/env.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/service_token.hpp"

namespace kiv::cli {

core::Result<LocalEndpoint> local_service_endpoint() {
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  LocalEndpoint endpoint;
  endpoint.base = core::env_value("KIV_LOCAL_URL").value_or(std::string(kDefaultLocalUrl));
  while (endpoint.base.ends_with('/')) endpoint.base.pop_back();
  if (auto token = core::env_value("KIV_LOCAL_TOKEN")) {
    endpoint.token = std::move(*token);
  } else {
    auto saved = home::service_token(*home);
    if (!saved) return core::fail(std::move(saved.error()));
    endpoint.token = std::move(*saved);
  }
  return endpoint;
}

core::Result<http::Client> local_http_client(std::string_view token, std::chrono::milliseconds limit) {
  std::string value = "Bearer " + std::string(token);
  if (!http::is_field_value(value)) return core::fail(core::Error(std::string(kBadLocalToken)));
  http::ClientOptions options;
  options.timeout = limit;
  options.default_headers.add("Authorization", std::move(value));
  auto client = http::Client::create(std::move(options));
  if (!client) return core::fail(core::Error(client.error()).context("could not build local HTTP client"));
  return std::move(*client);
}

core::Result<LocalClient> local_service_client() {
  auto endpoint = local_service_endpoint();
  if (!endpoint) return core::fail(std::move(endpoint.error()));
  auto client = local_http_client(endpoint->token);
  if (!client) return core::fail(std::move(client.error()));
  return LocalClient{std::move(endpoint->base), std::move(*client)};
}

std::string add_query_param(std::string url, std::string_view key, std::uint64_t value) {
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += http::percent_encode(key);
  url += '=';
  url += std::to_string(value);
  return url;
}

boost::asio::awaitable<core::Result<LocalReply>> send_local(const LocalClient& client,
                                                            http::ClientRequest request) {
  auto stream = co_await client.http.open(std::move(request));
  if (!stream)
    co_return core::fail(core::Error(stream.error().message).context(std::string(kLocalUnreachable)));
  LocalReply reply;
  reply.status = stream->status();
  auto body = co_await stream->read_all(client.http.options().body_limit);
  if (body) {
    reply.body = std::move(*body);
  } else {
    reply.body = std::unexpected(std::move(body.error().message));
  }
  co_return reply;
}

}  // namespace kiv::cli
