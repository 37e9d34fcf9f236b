#pragma once
// The dashboard's one client of the local service. Every request carries the bearer token and ends
// with the decoded record or one of four errors, in this order of checks:
//   "local service unreachable"         nothing came back (the HTTP client's error as cause)
//   "could not read local response"     the reply's head came, its body did not (cause likewise)
//   "local service returned {}: {}"     a status outside 200-299 with the whole body text
//   "unexpected local response: {}"     the body is not one value of the expected record (the
//                                       reader's error, with its position, as cause)
// Nothing is shown, logged or retried here.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "kiv-local-client/client.hpp"

namespace kiv::desktop {

inline constexpr std::string_view kUserAgent = "kiv-desktop/0.1.0";

// Total time of one request, from connecting until the body is read. A service that accepts
// connections and never answers then costs a socket for this long, not for ever.
inline constexpr std::chrono::milliseconds kRequestLimit{std::chrono::seconds(5)};
// Routes on which the service itself waits for the centre (sync, stop, a message's immediate
// push, the voice toggle's session): longer than the service's own centre requests may take, so
// that a slow centre is not shown as a failure of something the service did.
inline constexpr std::chrono::milliseconds kCentreRouteLimit{std::chrono::seconds(60)};

// Connections to the service kept open between requests (a refresh's requests go on the ones the last
// left), at most this many; each is closed once idle for the client's default limit.
inline constexpr std::size_t kKeptConnections = 4;

// Copies share the HTTP client; each task takes its own copy.
struct LocalClient : local_client::Client {
  std::chrono::milliseconds request_limit = kRequestLimit;
  std::chrono::milliseconds centre_route_limit = kCentreRouteLimit;
};

// The HTTP client of the dashboard: its User-Agent and kept connections, its defaults otherwise.
core::Result<http::Client> make_http_client();

// A reply whose body has been read whole, as text (invalid UTF-8 replaced by U+FFFD).
struct LocalReply {
  unsigned status = 0;
  std::string body;
};

core::Error unexpected_local_response(std::string_view body, const json::ReadError& cause);

// Sends one request (a body as JSON) and reads the whole reply.
boost::asio::awaitable<core::Result<LocalReply>> local_exchange(LocalClient client, std::string method,
                                                                std::string path,
                                                                std::optional<std::string> body,
                                                                std::chrono::milliseconds limit);

// Judges the status, then decodes the body as exactly one T.
template <class T>
core::Result<T> read_local_reply(const LocalReply& reply) {
  if (reply.status < 200 || reply.status > 299)
    return core::fail(local_client::status_error(reply.status, reply.body));
  auto record = json::from_text<T>(reply.body);
  if (!record) return core::fail(unexpected_local_response(reply.body, record.error()));
  return std::move(*record);
}

// GET of base URL + path (which may carry a query).
template <class T>
boost::asio::awaitable<core::Result<T>> local_get(LocalClient client, std::string path) {
  auto limit = client.request_limit;
  std::string method = "GET";
  std::optional<std::string> none;
  auto reply =
      co_await local_exchange(std::move(client), std::move(method), std::move(path), std::move(none), limit);
  if (!reply) co_return core::fail(std::move(reply.error()));
  co_return read_local_reply<T>(*reply);
}

// POST of `body` written as compact JSON.
template <class T, class B>
boost::asio::awaitable<core::Result<T>> local_post(LocalClient client, std::string path, B body,
                                                   std::chrono::milliseconds limit) {
  std::string method = "POST";
  std::optional<std::string> text = json::to_text(body);
  auto reply =
      co_await local_exchange(std::move(client), std::move(method), std::move(path), std::move(text), limit);
  if (!reply) co_return core::fail(std::move(reply.error()));
  co_return read_local_reply<T>(*reply);
}

}  // namespace kiv::desktop
