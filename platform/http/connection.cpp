// One connection: reads requests, runs the router, writes replies; hands over to event streams and
// WebSocket sessions.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <exception>
#include <optional>

#include "http/event_stream.hpp"
#include "http/exchange.hpp"
#include "http/query.hpp"
#include "http/server_impl.hpp"
#include "http/token.hpp"
#include "http/websocket_impl.hpp"

namespace kiv::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

// I/O errors come back as values in a tuple, so the code below tests them instead of catching
// exceptions.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Bounds on what end_connection takes in after a reply; whichever of bytes and time runs out first
// ends the wait.
constexpr std::size_t kLingerBytes = 8u * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

// The body side of one request on the connection.
class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(beast::tcp_stream& stream, beast::flat_buffer& buffer, const ServerOptions& options)
      : stream_(stream), buffer_(buffer), options_(options) {
    header.header_limit(static_cast<std::uint32_t>(options.header_limit));
    header.body_limit(boost::none);  // the limit is applied when a body is read
  }

  asio::awaitable<BodyRead> read_body(Request& req) override {
    return consume(options_.body_limit, &req.body);
  }

  // Reads the rest of the body, at most `limit` bytes, into *out or nowhere when out is null.
  asio::awaitable<BodyRead> consume(std::size_t limit, std::string* out) {
    // The first outcome sticks. A second call must not reach the parsers again, since `header` may
    // have been moved from; it gets the same result and leaves *out alone.
    if (last_) co_return *last_;
    if (header.is_done()) {
      body_done = true;
      co_return *(last_ = BodyRead{});
    }
    // A declared length over the limit is refused before "100 Continue" goes out, so a client
    // waiting for it need not send the body. A chunked body declares no length and is caught by
    // the parser's limit below.
    if (auto length = header.content_length(); length && *length > limit) {
      co_return stopped(BodyOutcome::too_large);
    }
    // Such a client may hold its body back until told to go on; reading first could leave both
    // sides waiting.
    if (expects_continue() && !continue_sent) {
      continue_sent = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(options_.io_timeout);
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), use_tuple);
      if (ec) co_return stopped(BodyOutcome::failed, ec.message());
    }
    // The header parser's state moves into one that stores a body. From here on `header` is moved
    // from, and message() has to look into `body` instead.
    body.emplace(std::move(header));
    body->body_limit(limit);
    // Set once for the whole read: the complete body has this long to arrive, not each piece of
    // it.
    stream_.expires_after(options_.io_timeout);
    auto [ec, n] = co_await bhttp::async_read(stream_, buffer_, *body, use_tuple);
    stream_.expires_never();
    if (ec == bhttp::error::body_limit) co_return stopped(BodyOutcome::too_large);
    if (ec) co_return stopped(BodyOutcome::failed, ec.message());
    body_done = true;
    if (out != nullptr) {
      *out = std::move(body->get().body());
    } else {
      body->get().body().clear();
    }
    co_return *(last_ = BodyRead{});
  }

  // Body bytes remain on the connection that nobody has read yet.
  bool body_pending() const {
    // Once `unread` is set the connection is going to end, so nothing counts as waiting to be
    // read.
    if (body_done || unread) return false;
    return body ? !body->is_done() : !header.is_done();
  }

  // Gives the request head from whichever parser holds it now, before or after a body read.
  const bhttp::request_header<>& message() const {
    return body ? static_cast<const bhttp::request_header<>&>(body->get()) : header.get();
  }

  // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 only when asked to keep it.
  bool keep_alive() const {
    const auto& m = message();
    auto it = m.find(bhttp::field::connection);
    if (m.version() >= 11) return it == m.end() || !has_token(it->value(), "close");
    return it != m.end() && has_token(it->value(), "keep-alive");
  }

  bool expects_continue() const {
    const auto& m = message();
    auto it = m.find(bhttp::field::expect);
    // Limited to HTTP/1.1, because an HTTP/1.0 client does not know interim replies.
    return m.version() == 11 && it != m.end() && iequals(it->value(), "100-continue");
  }

  bhttp::request_parser<bhttp::empty_body> header;
  std::optional<bhttp::request_parser<bhttp::string_body>> body;
  bool body_done = false;      // the whole body has been taken off the connection
  bool unread = false;         // body bytes may still be on their way: the connection must end
  bool continue_sent = false;  // "100 Continue" went out

 private:
  // A read that ended before the body's end: what is left of it may still be on its way.
  BodyRead stopped(BodyOutcome outcome, std::string error = {}) {
    unread = true;
    return *(last_ = BodyRead{outcome, std::move(error)});
  }

  beast::tcp_stream& stream_;
  // Belongs to the connection and outlives this exchange: it may hold the start of the body, or
  // the next request already sent.
  beast::flat_buffer& buffer_;
  const ServerOptions& options_;
  std::optional<BodyRead> last_;
};

// Copies everything into strings of its own, so the request stays valid when a body read moves the
// parser it came from. Repeated header fields are kept one by one, in order.
Request make_request_from(const bhttp::request_header<>& m) {
  Request req;
  req.method = std::string(m.method_string());
  req.target = std::string(m.target());
  req.path = std::string(target_path(req.target));
  req.query = std::string(target_query(req.target));
  req.version = m.version();
  for (const auto& f : m) req.headers.add(std::string(f.name_string()), std::string(f.value()));
  return req;
}

bool status_has_no_body(unsigned status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

// Sends a whole reply and returns false when writing failed. Takes the body out of `res`, leaving
// status and headers usable.
asio::awaitable<bool> write_reply(beast::tcp_stream& stream, const ServerOptions& options, unsigned version,
                                  Response& res, bool keep_alive, bool head) {
  bhttp::response<bhttp::string_body> out;
  out.version(version);
  out.result(res.status);
  copy_fields(res.headers, out);
  // Has to follow the version, as the header depends on it: "close" is written for HTTP/1.1 when
  // ending, "keep-alive" for HTTP/1.0 when staying.
  out.keep_alive(keep_alive);
  if (status_has_no_body(res.status)) {
    // A body set by the handler is left out here, because Beast refuses one with these statuses.
    out.prepare_payload();
  } else if (head) {
    // HEAD announces the length the body would have, without sending it: a body of 5 bytes gives
    // Content-Length 5 and nothing after the head.
    out.content_length(res.body.size());
  } else {
    out.body() = std::move(res.body);
    out.prepare_payload();
  }
  stream.expires_after(options.io_timeout);
  auto [ec, n] = co_await bhttp::async_write(stream, out, use_tuple);
  stream.expires_never();
  co_return !ec;
}

// Stops sending and closes. When the peer may still be sending (`unread`), what still arrives is
// taken in for a short while first, so that the reply is not lost to a reset.
asio::awaitable<void> end_connection(beast::tcp_stream& stream, bool unread) {
  error_code ec;
  // Closing the sending side first lets the peer see the reply's end while this side still reads.
  // The error is ignored, as the peer may be gone already.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::array<char, 16384> scratch{};
  std::size_t total = 0;
  // Set once before the loop, so it bounds all reads together; a peer that trickles bytes cannot
  // extend it.
  stream.expires_after(kLingerTime);
  while (unread && total < kLingerBytes) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
    if (rec) break;
    total += n;
  }
  stream.close();
}

asio::awaitable<void> run_websocket(ServerImpl& server, Connection& conn, beast::tcp_stream& stream,
                                    ConnectionExchange& exchange, WebSocketUpgrade& upgrade) {
  // The present hook refers to `stream`, which is moved from on the next line.
  conn.close = nullptr;
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  // The WebSocket layer runs timeouts of its own, and the TCP stream's expiry must not cut in on
  // them.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket_timeouts(std::chrono::seconds(30), upgrade.options.idle_timeout));
  ws.read_message_max(upgrade.options.max_message);
  // Beast does not accept a write buffer below 8 bytes, so a smaller option is raised to 8.
  ws.write_buffer_bytes(std::max<std::size_t>(upgrade.options.write_buffer, 8));

  error_code ec;
  // The request sits in the body parser if the route read a body, else still in the header parser.
  if (exchange.body) {
    std::tie(ec) = co_await ws.async_accept(exchange.body->get(), use_tuple);
  } else {
    std::tie(ec) = co_await ws.async_accept(exchange.header.get(), use_tuple);
  }
  if (ec) {
    server.log->debug("websocket handshake failed: {}", ec.message());
    co_return;
  }

  conn.phase = Phase::websocket;
  conn.close = [&ws] { beast::get_lowest_layer(ws).close(); };
  // A stop during the handshake found no hook to call; this makes up for it, and the session then
  // starts on a closed stream.
  if (server.stopping) conn.close();
  {
    WebSocket::Impl impl(ws);
    WebSocket socket(impl);
    try {
      co_await upgrade.session(socket);
    } catch (const std::exception& e) {
      server.log->warn("websocket session failed: {}", e.what());
    }
  }
  // The hook refers to `ws`, a local of this frame, and must be gone before the frame is.
  conn.close = nullptr;
  conn.phase = Phase::busy;
  beast::get_lowest_layer(ws).close();
}

}  // namespace

// Refuses the fields that describe framing and connection reuse, which write_reply sets itself. A
// value with a line break would end its field early: "a\r\nX: b" would go out as two fields. The
// length 3 is needed for the search set to include the NUL byte.
bool usable_field(const Header& field) {
  if (iequals(field.name, "Content-Length") || iequals(field.name, "Transfer-Encoding") ||
      iequals(field.name, "Connection")) {
    return false;
  }
  return is_token(field.name) &&
         field.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Serves requests in turn until the peer leaves, a time limit runs out, the server stops or a
// reply ends the connection. After routing, a request takes one of three ways: WebSocket upgrade,
// event stream or plain reply; only the last can lead to another round. `conn` is held by value to
// keep it alive while the coroutine runs.
asio::awaitable<void> serve_connection(ServerImpl& server, std::shared_ptr<Connection> conn,
                                       asio::ip::tcp::socket socket) {
  auto& log = *server.log;
  const auto& options = server.options;
  // Nothing may call into this frame's objects once it is gone.
  struct Detach {
    Connection& c;
    ~Detach() {
      c.close = nullptr;
      c.end_stream = nullptr;
    }
  } detach{*conn};
  beast::tcp_stream stream(std::move(socket));
  // Lives across requests: bytes read beyond the end of one request are the beginning of the next
  // and must not be lost.
  beast::flat_buffer buffer;
  // Beast reads no more than the buffer's free room (at least 512 bytes) at a time: room for large bodies.
  buffer.reserve(16 * 1024);
  conn->close = [&stream] { stream.close(); };

  while (!server.stopping) {
    conn->phase = Phase::idle;
    // A parser serves a single message, so each round has a fresh exchange.
    ConnectionExchange exchange(stream, buffer, options);
    // Covers the wait for a request and the arrival of its whole header together.
    stream.expires_after(options.idle_timeout);
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, exchange.header, use_tuple);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        auto res = Response::text("request header fields too large", 431);
        // No request was parsed whose version could be echoed, so 1.1 is used. A plain close,
        // before or within a header, gets no answer, nor does an I/O error such as a timeout,
        // which belongs to another category.
        co_await write_reply(stream, options, 11, res, false, false);
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
                 ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        auto res = Response::text("bad request", 400);
        co_await write_reply(stream, options, 11, res, false, false);
      }
      break;
    }
    conn->phase = Phase::busy;
    // No expiry runs while the route works; body reads and the reply set their own.
    stream.expires_never();

    auto started = std::chrono::steady_clock::now();
    Request req = make_request_from(exchange.message());
    // Points to a local of this round, so the request must not be used after it.
    req.exchange = &exchange;
    bool head = req.method == "HEAD";
    if (log.should_log(spdlog::level::debug)) {
      log.debug("request started method={} uri={} version=HTTP/{}.{}", req.method,
                mask_query_values(req.target, options.masked_query_names), req.version / 10,
                req.version % 10);
    }

    Response res;
    bool failed = false;
    try {
      res = co_await server.router.handle(req);
    } catch (const std::exception& e) {
      log.error("handler failed: {}", e.what());
      failed = true;
    } catch (...) {
      log.error("handler failed");
      failed = true;
    }
    if (failed) res = Response::text("internal server error", 500);
    bool valid_upgrade = res.upgrade && res.status == 101 && !head;
    // Upgrade and status 101 must come together: 200 with an upgrade, 101 without one and 1000
    // each turn into a 500. HEAD cannot upgrade.
    if (res.status < 100 || res.status > 999 || (res.status / 100 == 1 && !valid_upgrade) ||
        (res.upgrade && !valid_upgrade)) {
      log.error("handler answered with status {}", res.status);
      res = Response::text("internal server error", 500);
    }

    auto finished = [&](unsigned status) {
      auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (options.log_server_errors && status >= 500) {
        log.error("request failed method={} uri={} status={} latency_ms={}", req.method,
                  mask_query_values(req.target, options.masked_query_names), status, ms.count());
      } else {
        log.debug("request finished status={} latency_ms={}", status, ms.count());
      }
    };

    if (res.upgrade) {
      // Logged before the session, so the latency covers the routing and not the life of the
      // WebSocket.
      finished(101);
      co_await run_websocket(server, *conn, stream, exchange, *res.upgrade);
      // run_websocket has moved `stream` away, so the loop must not go on.
      co_return;
    }

    bool keep_alive = exchange.keep_alive() && !server.stopping;
    // A route can end the connection by setting this header itself.
    if (res.headers.get("Connection") && has_token(*res.headers.get("Connection"), "close"))
      keep_alive = false;

    // A body the route left unread is taken off the connection after the reply, if that can be done.
    // (A pending body means its parser still holds only the header.)
    bool drain = exchange.body_pending();
    // Settled before the reply is written, because the reply's head has to tell whether the
    // connection stays open.
    if (drain) {
      auto length = exchange.header.content_length();
      // A client that was never told to continue may or may not send its body, so what arrives
      // next could be either body or a new request. A declared length over the limit is not taken
      // in either. A chunked body has no length to check and meets the limit in consume.
      if ((exchange.expects_continue() && !exchange.continue_sent) ||
          (length && *length > options.body_limit)) {
        drain = false;
        exchange.unread = true;
      }
    }
    // Also covers a body read by the route that failed or hit the limit, since stopped() sets the
    // flag.
    if (exchange.unread) keep_alive = false;
    // With the connection ending anyway, end_connection takes in what still arrives, within its
    // own bounds.
    if (drain && !keep_alive) {
      drain = false;
      exchange.unread = true;
    }

    if (res.stream) {
      // An event stream is the connection's last reply, so a body planned for draining is left to
      // end_connection.
      if (drain) exchange.unread = true;
      co_await write_event_stream(server, *conn, stream, req, res, head);
      finished(res.status);
      co_await end_connection(stream, exchange.unread);
      co_return;
    }

    bool written = co_await write_reply(stream, options, req.version, res, keep_alive, head);
    finished(res.status);
    if (!written) {
      if (options.log_server_errors) log.error("failed to send the reply status={}", res.status);
      break;
    }
    // The reply goes first so that the client does not wait for its own upload. The body must be
    // gone before the next round, or its bytes would be parsed as a request.
    if (keep_alive && drain) {
      auto drained = co_await exchange.consume(options.body_limit, nullptr);
      // The reply has already announced an open connection; with the next request's start unknown,
      // ending it is all that is left.
      if (drained.outcome != BodyOutcome::complete) {
        conn->phase = Phase::idle;
        co_await end_connection(stream, true);
        co_return;
      }
    }
    if (!keep_alive) {
      conn->phase = Phase::idle;
      co_await end_connection(stream, exchange.unread);
      co_return;
    }
  }
  // Reached after a stop, a failed header read or a failed write; the paths that linger return
  // earlier.
  stream.close();
}

}  // namespace kiv::http::detail
