#include "desktop/local_client.hpp"

#include <fmt/format.h>

#include "json/body.hpp"
#include "kiv-api/centre_reply.hpp"
#include "kiv-core/text.hpp"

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

core::Error local_service_unreachable(const http::ClientError& cause) {
  return core::Error(cause.message).context("local service unreachable");
}

core::Error unreadable_local_response(const http::ClientError& cause) {
  return core::Error(cause.message).context("could not read local response");
}

core::Error local_service_error(unsigned status, std::string_view body) {
  return core::Error::format("local service returned {}: {}",
                             api::status_line(static_cast<std::uint16_t>(status)), body);
}

core::Error unexpected_local_response(std::string_view body, const json::ReadError& cause) {
  return core::Error(cause.text()).context(fmt::format("unexpected local response: {}", body));
}

boost::asio::awaitable<core::Result<LocalReply>> local_exchange(LocalClient client, std::string method,
                                                                std::string path, std::string body,
                                                                std::chrono::milliseconds limit) {
  http::ClientRequest request;
  request.method = std::move(method);
  request.url = client.base_url + path;
  request.headers.add("Authorization", "Bearer " + client.token);
  if (!body.empty()) request.headers.add("Content-Type", std::string(json::kJsonContentType));
  request.body = std::move(body);
  request.timeout = limit;
  auto reply = co_await client.client.fetch(std::move(request));
  if (!reply) {
    if (reply.error().kind == http::ClientErrorKind::body)
      co_return core::fail(unreadable_local_response(reply.error()));
    co_return core::fail(local_service_unreachable(reply.error()));
  }
  LocalReply out;
  out.status = reply->status;
  out.body = core::utf8_lossy(reply->body);
  co_return out;
}

}  // namespace kiv::desktop
