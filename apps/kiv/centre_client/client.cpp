#include "centre_client/client.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "http/client_url.hpp"
#include "http/query.hpp"
#include "json/api.hpp"
#include "kiv-api/centre_reply.hpp"
#include "kiv-core/text.hpp"
#include "kiv-sync/api_error.hpp"
#include "kiv-sync/protocol.hpp"

namespace kiv::centre_client {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBadAddress = "server URL must start with http:// or https://";

// What travels with one request besides its method and path.
struct Extras {
  // When empty, send adds no Authorization header; enrolment, the challenge steps, meta and health
  // use it that way.
  std::optional<std::string> bearer;  // the session token
  http::Headers headers;
  // When set, send adds the JSON Content-Type along with it; when empty, the request has neither.
  std::optional<std::string> body;  // JSON
};

// One request to the centre: the whole reply, or "server unreachable" / "could not read response
// body" above the transport's text. A credential that cannot be a header value fails here too, before
// anything is sent, without being quoted.
asio::awaitable<core::Result<http::ClientResponse>> send(const CentreClient& client, std::string method,
                                                         std::string path, Extras extras) {
  http::ClientRequest request;
  request.method = std::move(method);
  request.url = client.base + path;
  if (extras.bearer) request.headers.add("Authorization", "Bearer " + *extras.bearer);
  // This coroutine owns extras, so names and values can be moved out; extras.headers must not be
  // read after this loop.
  for (auto& field : extras.headers.fields)
    request.headers.add(std::move(field.name), std::move(field.value));
  if (extras.body) {
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(*extras.body);
  }
  auto reply = co_await client.http.fetch(std::move(request));
  if (!reply) {
    // The body kind alone is reported as an unreadable reply; all other kinds count as the server
    // not being reached.
    if (reply.error().kind == http::ClientErrorKind::body)
      co_return core::fail(api::unreadable_body(reply.error().message));
    co_return core::fail(api::server_unreachable(reply.error().message));
  }
  // A reply with an error status still counts as a success at this level. The callers judge the
  // status, and push_events depends on getting such replies whole.
  co_return std::move(*reply);
}

// The reply check of every centre operation: the body read as UTF-8 (invalid sequences replaced),
// then a 2xx body read as T, any other status as the centre's error.
template <class T>
core::Result<T> check_response(const http::ClientResponse& reply) {
  return api::read_centre_reply<T>(static_cast<std::uint16_t>(reply.status), core::utf8_lossy(reply.body));
}

// Whether a reply is the centre's refusal of what a batch holds: its own error body with a status and
// code that refuse content (sync::refuses_content). Any other reply, a proxy's page of the same status
// among them, refuses nothing: the batch may go through later.
bool refuses_content(std::uint16_t status, std::string_view body) {
  auto error = json::from_text<sync::ApiErrorBody>(body);
  return error && sync::refuses_content(status, error->error.code);
}

// Leaves headers empty; without a second argument the request has no body either, which is what
// the GET, DELETE and bodiless POST calls rely on.
Extras with_token(std::string token, std::optional<std::string> body = std::nullopt) {
  return Extras{.bearer = std::move(token), .body = std::move(body)};
}

// One request and its reply read as T; as json::Value, a reply whose content may be any JSON value.
template <class T>
asio::awaitable<core::Result<T>> call(const CentreClient& client, std::string method, std::string path,
                                      Extras extras) {
  auto reply = co_await send(client, std::move(method), std::move(path), std::move(extras));
  if (!reply) co_return core::fail(std::move(reply.error()));
  if constexpr (std::is_same_v<T, json::Value>)
    co_return api::read_centre_value(static_cast<std::uint16_t>(reply->status),
                                     core::utf8_lossy(reply->body));
  else
    co_return check_response<T>(*reply);
}

}  // namespace

core::Result<CentreClient> centre_client(std::string_view server, std::string_view user_agent,
                                         http::TlsOptions tls) {
  while (server.ends_with('/')) server.remove_suffix(1);
  if (!server.starts_with("http://") && !server.starts_with("https://"))
    return core::fail(core::Error(std::string(kBadAddress)));
  // These options belong to the client, so the time limit, user agent and TLS settings hold for
  // each request sent through it.
  http::ClientOptions options;
  options.timeout = kRequestLimit;
  options.user_agent = std::string(user_agent);
  options.tls = std::move(tls);
  // Pulls, pushes and the rest come one after another: their connections are kept for the next ones.
  options.keep_alive = kKeptConnections;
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
  // Taken from the HTTP client, so the WebSocket is opened under the same TLS settings as the
  // requests.
  options.tls = client.http.options().tls;
  auto ws = co_await http::WsClient::connect(url, options);
  if (!ws) {
    // The full URL would put the token into the error text, hence the form without its query.
    co_return core::fail(core::Error(ws.error().message)
                             .context(fmt::format("could not connect to {}", http::url_without_query(url))));
  }
  co_return std::move(*ws);
}

// Uses send directly instead of call, because call returns only the error and drops the reply,
// whose status and body are needed to set refused.
asio::awaitable<PushResult> push_events(const CentreClient& client, std::string token,
                                        sync::PushRequest batch) {
  auto extras = with_token(std::move(token), sync::write_push_body(batch));
  auto reply = co_await send(client, "POST", "/v1/sync/push", std::move(extras));
  // Without a complete reply nothing shows that the centre refused the content, so refused keeps
  // its default of false and the batch may be tried again.
  if (!reply) co_return std::unexpected(PushFailure(std::move(reply.error())));
  auto answer = check_response<sync::PushResponse>(*reply);
  if (!answer) {
    // Worked out only after check_response has failed, so an accepted push never reaches this
    // test.
    const bool refused = refuses_content(static_cast<std::uint16_t>(reply->status), reply->body);
    co_return std::unexpected(PushFailure(std::move(answer.error()), refused));
  }
  co_return std::move(*answer);
}

asio::awaitable<core::Result<sync::PullResponse>> pull_page(const CentreClient& client, std::string token,
                                                            std::int64_t since, std::uint32_t limit) {
  return call<sync::PullResponse>(client, "GET", "/v1/sync/pull?" + sync::pull_query_string(since, limit),
                                  with_token(std::move(token)));
}

asio::awaitable<core::Result<sync::DeviceListResponse>> list_devices(const CentreClient& client,
                                                                     std::string token) {
  return call<sync::DeviceListResponse>(client, "GET", "/v1/devices", with_token(std::move(token)));
}

asio::awaitable<core::Result<sync::RevokeDeviceResponse>> revoke_device(const CentreClient& client,
                                                                        std::string token,
                                                                        core::Uuid device_id) {
  return call<sync::RevokeDeviceResponse>(client, "POST", "/v1/devices/" + device_id.to_string() + "/revoke",
                                          with_token(std::move(token)));
}

asio::awaitable<core::Result<sync::EnrollDeviceResponse>> enroll_device(const CentreClient& client,
                                                                        std::string enrollment_token,
                                                                        sync::EnrollDeviceRequest request) {
  Extras extras{.body = json::to_text(request)};
  extras.headers.add(std::string(kEnrollmentTokenHeader), std::move(enrollment_token));
  return call<sync::EnrollDeviceResponse>(client, "POST", "/v1/devices/enroll", std::move(extras));
}

asio::awaitable<core::Result<sync::ChallengeResponse>> request_challenge(const CentreClient& client,
                                                                         core::Uuid device_id) {
  const sync::ChallengeRequest request{.device_id = device_id};
  return call<sync::ChallengeResponse>(client, "POST", "/v1/auth/challenge",
                                       {.body = json::to_text(request)});
}

asio::awaitable<core::Result<sync::SessionResponse>> verify_challenge(const CentreClient& client,
                                                                      sync::VerifyRequest request) {
  return call<sync::SessionResponse>(client, "POST", "/v1/auth/verify", {.body = json::to_text(request)});
}

asio::awaitable<core::Result<json::Value>> logout(const CentreClient& client, std::string token) {
  return call<json::Value>(client, "POST", "/v1/auth/logout", with_token(std::move(token)));
}

asio::awaitable<core::Result<sync::MetaResponse>> read_meta(const CentreClient& client) {
  return call<sync::MetaResponse>(client, "GET", "/v1/meta", {});
}

asio::awaitable<core::Result<json::Value>> read_health(const CentreClient& client) {
  return call<json::Value>(client, "GET", "/health", {});
}

asio::awaitable<core::Result<json::Value>> read_sync_state(const CentreClient& client, std::string token) {
  return call<json::Value>(client, "GET", "/v1/sync/state", with_token(std::move(token)));
}

asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state(const CentreClient& client,
                                                                  std::string token) {
  return call<sync::SyncStateResponse>(client, "GET", "/v1/sync/state", with_token(std::move(token)));
}

asio::awaitable<core::Result<sync::ControlStateResponse>> control_state(const CentreClient& client,
                                                                        std::string token) {
  return call<sync::ControlStateResponse>(client, "GET", "/v1/control", with_token(std::move(token)));
}

asio::awaitable<core::Result<sync::ControlStateResponse>> send_stop_request(
    const CentreClient& client, std::string token, sync::StopScope scope, std::optional<std::string> reason) {
  const sync::ControlStopRequest request{.scope = scope, .reason = std::move(reason)};
  return call<sync::ControlStateResponse>(client, "POST", "/v1/control/stop",
                                          with_token(std::move(token), sync::write_stop_body(request)));
}

asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop(const CentreClient& client,
                                                                     std::string token) {
  return call<sync::ControlStateResponse>(client, "DELETE", "/v1/control/stop", with_token(std::move(token)));
}

asio::awaitable<core::Result<sync::VoiceSessionGrant>> request_voice_session(const CentreClient& client,
                                                                             std::string token) {
  return call<sync::VoiceSessionGrant>(client, "POST", "/v1/voice/session", with_token(std::move(token)));
}

}  // namespace kiv::centre_client
