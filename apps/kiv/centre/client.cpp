/*
 * Talks to a centre over HTTP: it builds a client for a server address and offers a coroutine for
 * each endpoint. An endpoint function prepares its path and, where needed, a JSON body; call
 * passes them to send and has check_response turn the reply into a typed result. The live channel
 * takes another road, a WebSocket that carries the token in its URL and reuses the client's TLS
 * options. The coroutines take the client by reference, so it must stay alive until they finish.
 */
#include "centre/client.hpp"

#include <fmt/format.h>

#include "http/client_url.hpp"
#include "http/query.hpp"

namespace kiv::centre {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBadAddress = "server URL must start with http:// or https://";

// One request to the centre: the whole reply, or "server unreachable" / "could not read response
// body" above the transport's text.
asio::awaitable<core::Result<http::ClientResponse>> send(const CentreClient& client, std::string method,
                                                         std::string path, const std::string& token,
                                                         std::optional<std::string> body) {
  http::ClientRequest request;
  request.method = std::move(method);
  request.url = client.base + path;
  request.headers.add("Authorization", "Bearer " + token);
  if (body) {
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(*body);
  }
  auto reply = co_await client.http.fetch(std::move(request));
  if (!reply) {
    // Only the body kind is reported as an unreadable reply; every other transport error becomes
    // "server unreachable".
    if (reply.error().kind == http::ClientErrorKind::body)
      co_return core::fail(api::unreadable_body(reply.error().message));
    co_return core::fail(api::server_unreachable(reply.error().message));
  }
  // The status is not examined here; call leaves that to check_response.
  co_return std::move(*reply);
}

// T appears only in the return type, so callers have to name it. The token is taken by value and
// thus lives in this coroutine's frame while send, which holds it by reference, is suspended.
template <class T>
asio::awaitable<core::Result<T>> call(const CentreClient& client, std::string method, std::string path,
                                      std::string token, std::optional<std::string> body = std::nullopt) {
  auto reply = co_await send(client, std::move(method), std::move(path), token, std::move(body));
  if (!reply) co_return core::fail(std::move(reply.error()));
  co_return check_response<T>(*reply);
}

}  // namespace

core::Result<CentreClient> centre_client(std::string_view server, std::string_view user_agent,
                                         http::TlsOptions tls) {
  while (server.ends_with('/')) server.remove_suffix(1);
  if (!server.starts_with("http://") && !server.starts_with("https://"))
    return core::fail(core::Error(std::string(kBadAddress)));
  http::ClientOptions options;
  options.timeout = kRequestLimit;
  options.user_agent = std::string(user_agent);
  options.tls = std::move(tls);
  auto built = http::Client::create(std::move(options));
  if (!built) return core::fail(core::Error(built.error()).context("could not build the HTTP client"));
  return CentreClient{std::string(server), std::move(*built)};
}

std::string ws_url_from_base(const CentreClient& client, std::string_view token) {
  std::string url = client.base;
  if (auto at = url.find("https://"); at != std::string::npos) url.replace(at, 8, "wss://");
  if (auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "ws://");
  return url + "/v1/ws?token=" + http::percent_encode(token);
}

asio::awaitable<core::Result<http::WsClient>> open_live_channel(const CentreClient& client,
                                                                std::string token) {
  const std::string url = ws_url_from_base(client, token);
  http::WsClientOptions options;
  options.tls = client.http.options().tls;
  auto ws = co_await http::WsClient::connect(url, options);
  if (!ws) {
    // The URL holds the token in its query, so the message names the URL without that part.
    co_return core::fail(core::Error(ws.error().message)
                             .context(fmt::format("could not connect to {}", http::url_without_query(url))));
  }
  co_return std::move(*ws);
}

asio::awaitable<core::Result<sync::PushResponse>> push_events(const CentreClient& client, std::string token,
                                                              sync::PushRequest batch) {
  auto body = sync::write_push_body(batch);
  co_return co_await call<sync::PushResponse>(client, "POST", "/v1/sync/push", std::move(token),
                                              std::move(body));
}

asio::awaitable<core::Result<sync::PullResponse>> pull_page(const CentreClient& client, std::string token,
                                                            std::int64_t since, std::uint32_t limit) {
  // One call fetches one page; a caller that wants more has to call again with a later since.
  auto path = "/v1/sync/pull?" + sync::pull_query_string(since, limit);
  co_return co_await call<sync::PullResponse>(client, "GET", std::move(path), std::move(token));
}

asio::awaitable<core::Result<sync::DeviceListResponse>> list_devices(const CentreClient& client,
                                                                     std::string token) {
  co_return co_await call<sync::DeviceListResponse>(client, "GET", "/v1/devices", std::move(token));
}

asio::awaitable<core::Result<sync::ControlStateResponse>> control_state(const CentreClient& client,
                                                                        std::string token) {
  co_return co_await call<sync::ControlStateResponse>(client, "GET", "/v1/control", std::move(token));
}

asio::awaitable<core::Result<sync::ControlStateResponse>> send_stop_request(
    const CentreClient& client, std::string token, sync::StopScope scope, std::optional<std::string> reason) {
  sync::ControlStopRequest request;
  request.scope = scope;
  request.reason = std::move(reason);
  auto body = sync::write_stop_body(request);
  co_return co_await call<sync::ControlStateResponse>(client, "POST", "/v1/control/stop", std::move(token),
                                                      std::move(body));
}

asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop(const CentreClient& client,
                                                                     std::string token) {
  // The path is the one send_stop_request posts to; only the method tells setting the stop from
  // clearing it.
  co_return co_await call<sync::ControlStateResponse>(client, "DELETE", "/v1/control/stop", std::move(token));
}

asio::awaitable<core::Result<sync::VoiceSessionGrant>> request_voice_session(const CentreClient& client,
                                                                             std::string token) {
  // No body is passed, so send adds no Content-Type to this POST.
  co_return co_await call<sync::VoiceSessionGrant>(client, "POST", "/v1/voice/session", std::move(token));
}

}  // namespace kiv::centre
