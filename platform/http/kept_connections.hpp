#pragma once
// Internal: the connections HTTP clients keep open between requests. They belong to an io_context, as
// their sockets do, one set per io_context, found by origin and TLS set-up, so that every client of
// the same settings takes what another one kept. An entry is closed once idle past its limit (a timer
// that holds no work on the io_context), when its origin has more than its client allows, when the
// last client of its TLS set-up goes, and when the io_context shuts down.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "http/client_transport.hpp"

namespace kiv::http::detail {

using Stream = std::variant<boost::beast::tcp_stream, TlsStream>;

struct KeptEntry {
  const TlsShare* share = nullptr;  // only compared: the share outlives its entries
  std::string origin;               // "scheme://host:port"
  Clock::time_point expires;
  std::shared_ptr<boost::asio::ssl::context> tls;  // outlives the stream
  Stream stream;
};

// Keeps `entry` on the io_context of `executor`, closing the oldest of its origin and share there
// beyond `per_origin`.
void keep_connection(const boost::asio::any_io_executor& executor, KeptEntry entry, std::size_t per_origin);

// The most recently kept connection of `share` to `origin` on `context` that is still fit: not past
// its limit, and with nothing to read (a server that closed it leaves its end readable).
std::optional<Stream> take_kept_connection(boost::asio::execution_context& context, const TlsShare* share,
                                           const std::string& origin);

// Closes the connections kept under `share` on every io_context; from any thread.
void drop_kept_connections(const TlsShare* share);

}  // namespace kiv::http::detail
