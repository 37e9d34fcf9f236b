#pragma once
// The dashboard's client of the local service. Every request carries the bearer token and ends with
// the decoded record or one of four errors, in this order of checks:
//   "local service unreachable"         nothing came back (the HTTP client's error as cause)
//   "could not read local response"     the reply's head came, its body did not (cause likewise)
//   "local service returned {}: {}"     a status outside 200-299 with the whole body text
//   "unexpected local response: {}"     the body is not one value of the expected record (the
//                                       reader's error, with its position, as cause)
// Nothing is shown, logged or retried here.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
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

inline constexpr local_client::ReplyTexts kReplyTexts{
    "local service unreachable", "could not read local response", "unexpected local response: {}"};

// A received reply as the dashboard reads it.
template <class T>
core::Result<T> read_local_reply(local_client::Reply reply) {
  return local_client::read_reply<T>(std::move(reply), kReplyTexts);
}

// GET of base URL + path (which may carry a query).
template <class T>
boost::asio::awaitable<core::Result<T>> local_get(LocalClient client, std::string path) {
  auto request = local_client::request(client, "GET", std::move(path), std::nullopt, client.request_limit);
  co_return co_await local_client::call<T>(client, std::move(request), kReplyTexts);
}

// POST of `body` written as compact JSON.
template <class T, class B>
boost::asio::awaitable<core::Result<T>> local_post(LocalClient client, std::string path, B body,
                                                   std::chrono::milliseconds limit) {
  auto request = local_client::request(client, "POST", std::move(path), json::to_text(body), limit);
  co_return co_await local_client::call<T>(client, std::move(request), kReplyTexts);
}

}  // namespace kiv::desktop
