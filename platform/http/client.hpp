#pragma once
// HTTP/1.1 client over plain TCP or TLS: a connection per request or connections kept for the next
// ones, redirects, a total time limit, and the reply either whole or piece by piece.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/headers.hpp"

namespace spdlog {
class logger;
}

namespace kiv::http {

inline constexpr std::size_t kDefaultResponseBodyLimit = 64u * 1024 * 1024;

// Which certificate authorities a TLS connection trusts. The peer's certificate chain and its host
// name (or IP address) are always checked; nothing switches that off.
struct TlsOptions {
  bool system_roots = true;              // the system's default certificate store
  std::vector<std::string> extra_roots;  // more trusted authorities, each in PEM text
};

struct ClientOptions {
  // Total limit of one request, from resolving the host until the body has been read, redirects
  // included. Zero: none.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::string user_agent;                              // sent as User-Agent when not empty
  Headers default_headers;                             // sent with every request, before the request's own
  bool follow_redirects = true;                        // 301, 302, 303, 307 and 308 with a Location
  unsigned max_redirects = 10;                         // one more in a row fails the request
  std::size_t body_limit = kDefaultResponseBodyLimit;  // for whole bodies (fetch, read_all)
  TlsOptions tls;
  // Connections kept open after a reply read to its end, for later requests to the same scheme, host
  // and port made on the same io_context by any client of the same TLS settings: at most this many
  // per origin and io_context, each closed once idle for `keep_alive_idle` and when the last client of
  // those settings goes. 0: a connection per request. A kept connection the server has closed meanwhile is
  // not used; a GET, HEAD, PUT, DELETE or OPTIONS that fails to go out on one, or gets no reply head
  // from it, is sent once more on a new connection.
  std::size_t keep_alive = 0;
  std::chrono::milliseconds keep_alive_idle{std::chrono::seconds(10)};
  // Request tracing at debug level, with token query values masked and no header or body; without
  // one, the logger named "http" when it is registered, else the default logger.
  std::shared_ptr<spdlog::logger> logger;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;  // absolute "http://" or "https://" URL
  // Sent in order after the client's default headers; a name may repeat. Host, Content-Length,
  // Transfer-Encoding, Connection and Upgrade are the client's own and refused here.
  Headers headers;
  // Sent with Content-Length when not empty, and always for POST, PUT and PATCH.
  std::string body;
  // Replaces the client's time limit for this request; zero: none.
  std::optional<std::chrono::milliseconds> timeout;
};

struct ClientResponse {
  unsigned status = 0;
  std::string reason;  // the reason phrase as the server sent it
  Headers headers;
  std::string body;  // the bytes as received
  std::string url;   // where the reply came from, after redirects
};

enum class ClientErrorKind {
  invalid_url,      // not an absolute URL of a scheme the client speaks
  invalid_request,  // a method or header the client cannot send
  resolve,          // the host name did not resolve
  connect,          // no TCP connection
  tls,              // the TLS set-up or handshake failed, the certificate check included
  timeout,          // the time limit ran out before the reply's head arrived
  transport,        // sending the request or reading the reply's head failed
  redirect,         // too many redirects in a row, or a Location that cannot be followed
  handshake,        // the server refused the WebSocket opening handshake
  body,             // the reply's head arrived; reading its body failed (time limit and size limit too)
};

// Messages name hosts and ports but never a header, a body or a URL's query.
struct ClientError {
  ClientErrorKind kind = ClientErrorKind::transport;
  std::string message;
};

class ClientStream;

// Cheap to copy; copies share the TLS set-up and the kept connections (so do other clients of the same
// TLS settings). A request never shares a
// connection with another running one, so any number of requests may run at once, from any threads. Pass
// requests as named variables: g++ 12 miscompiles a braced temporary (`fetch({...})`,
// `fetch(ClientRequest{...})`) inside a co_await expression.
class Client {
 public:
  // Fails with the TLS set-up's error, for instance a PEM text that does not read.
  static std::expected<Client, std::string> create(ClientOptions options = {});

  const ClientOptions& options() const;

  // The whole reply, its body read within options().body_limit.
  boost::asio::awaitable<std::expected<ClientResponse, ClientError>> fetch(ClientRequest request) const;

  // The reply's status and headers; its body is read from the stream. The time limit keeps running
  // while the body is read.
  boost::asio::awaitable<std::expected<ClientStream, ClientError>> open(ClientRequest request) const;

  struct Shared;

 private:
  explicit Client(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;
};

// The body of a reply as it arrives. Dropping it before the body's end closes the connection; at the
// end a connection the client keeps goes back to it. Drop it before the io_context it was opened on.
class ClientStream {
 public:
  struct Impl;
  explicit ClientStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ClientStream(ClientStream&&) noexcept = default;

  unsigned status() const;
  const std::string& reason() const;
  const Headers& headers() const;
  const std::string& url() const;

  // The next piece of the body as it arrives, never empty; nothing once the body is complete. After
  // a failure every call gives that failure again. One call at a time.
  boost::asio::awaitable<std::expected<std::optional<std::string>, ClientError>> next();

  // The rest of the body, at most `limit` bytes.
  boost::asio::awaitable<std::expected<std::string, ClientError>> read_all(std::size_t limit);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kiv::http
