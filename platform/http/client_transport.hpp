#pragma once
// Internal: TLS set-up and the connecting of client streams, shared by the HTTP and WebSocket
// clients. Beast, Asio and OpenSSL live here; only the library's own sources include this file.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "http/client_url.hpp"

namespace kiv::http::detail {

using Clock = std::chrono::steady_clock;
// When the time limit runs out; nothing for no limit.
using Deadline = std::optional<Clock::time_point>;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// A failure of kind `kind`.
inline std::unexpected<ClientError> error(ClientErrorKind kind, std::string message) {
  return std::unexpected(ClientError{kind, std::move(message)});
}

Deadline deadline_after(std::chrono::milliseconds limit);

// A TLS client context that checks the peer against the extra authorities of `options`; the system's
// store is added by TlsShare::trust_system_roots, on the first secure connection.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_context(
    const TlsOptions& options);

// The TLS set-up of every client made with the same TlsOptions while any of them lives: the trusted
// authorities are read once, and what one client keeps (kept_connections.hpp) serves the others. When
// the last holder goes, so do the connections kept under it.
// Reading the system's store costs tens of milliseconds, which a client that only speaks plain HTTP
// (every command line's client of the local service) must not pay.
struct TlsShare {
  std::string settings;  // the options, written out
  std::shared_ptr<boost::asio::ssl::context> context;
  bool system_roots = false;
  mutable std::once_flag roots_read;
  // Adds the system's store to the context once, before its first handshake.
  std::expected<void, std::string> trust_system_roots() const;
  ~TlsShare();
};

std::expected<std::shared_ptr<const TlsShare>, std::string> shared_tls(const TlsOptions& options);

// Sets the stream's expiry to the deadline (or none): it bounds every later read and write on it.
void expire_at(boost::beast::tcp_stream& stream, const Deadline& deadline);

// Resolves the target's host and connects the stream to the first address that answers.
boost::asio::awaitable<std::expected<void, ClientError>> connect_tcp(boost::beast::tcp_stream& stream,
                                                                     const UrlTarget& target,
                                                                     const Deadline& deadline);

// The TLS handshake with SNI and the certificate and host-name checks; expects a connected stream.
boost::asio::awaitable<std::expected<void, ClientError>> handshake_tls(TlsStream& stream,
                                                                       const UrlTarget& target,
                                                                       const Deadline& deadline);

// True for the error a stream gives when its expiry has run out.
bool is_timeout(const boost::system::error_code& ec);

// The text of an I/O error for messages.
std::string error_text(const boost::system::error_code& ec);

// `body`'s result, with a failure thrown inside it turned into a transport error.
template <class T>
boost::asio::awaitable<std::expected<T, ClientError>> caught(
    boost::asio::awaitable<std::expected<T, ClientError>> body) {
  try {
    co_return co_await std::move(body);
  } catch (const std::exception& e) {
    co_return error(ClientErrorKind::transport, e.what());
  }
}

}  // namespace kiv::http::detail
