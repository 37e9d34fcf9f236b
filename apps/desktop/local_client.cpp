#include "desktop/local_client.hpp"

#include <fmt/format.h>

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

core::Error unexpected_local_response(std::string_view body, const json::ReadError& cause) {
  return core::Error(cause.text()).context(fmt::format("unexpected local response: {}", body));
}

boost::asio::awaitable<core::Result<LocalReply>> local_exchange(LocalClient client, std::string method,
                                                                std::string path,
                                                                std::optional<std::string> body,
                                                                std::chrono::milliseconds limit) {
  auto request = local_client::request(client, std::move(method), std::move(path), std::move(body), limit);
  auto reply = co_await local_client::exchange(client, std::move(request));
  if (!reply) co_return core::fail(core::Error(reply.error().message).context("local service unreachable"));
  if (!reply->body) {
    co_return core::fail(core::Error(reply->body.error().message).context("could not read local response"));
  }
  LocalReply out;
  out.status = reply->status;
  out.body = core::utf8_lossy(*reply->body);
  co_return out;
}

}  // namespace kiv::desktop
