/*
 * Runs one WebSocket connection over plain TCP or TLS, with its state in a shared Impl that is
 * touched on a single strand. Connecting validates the URL and headers, then does TCP, optional
 * TLS and the opening handshake under one deadline, and finally starts a detached reader. The
 * reader fills a bounded queue that the receive calls empty, while sends and close take turns on
 * the wire through a flag. Coroutines wake each other by cancelling timers, so a woken one checks
 * the shared flags again before going on. Receiving and sending reach the strand through
 * on_strand, and the destructor posts the teardown there.
 */
#include "http/ws_client.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <variant>

#include "http/client_transport.hpp"
#include "http/client_url.hpp"
#include "http/token.hpp"
#include "http/websocket_impl.hpp"

namespace kiv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using detail::Clock;
using detail::Deadline;
using detail::error;
using detail::use_tuple;

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<detail::TlsStream>;
using Ws = std::variant<PlainWs, SecureWs>;

// Messages read ahead of the owner; the reader waits when this many are queued.
constexpr std::size_t kQueued = 16;

using SendResult = std::expected<void, std::string>;

}  // namespace

// Held by the client, by read_loop and by running calls through shared_ptr, so dropping the client
// does not free the stream under a pending read.
struct WsClient::Impl {
  Impl(asio::any_io_executor ex, std::shared_ptr<asio::ssl::context> context)
      : strand(ex), tls(std::move(context)), ws(make_ws(ex, tls.get())), arrived(ex), space(ex), turn(ex) {
    // A far expiry makes these timers pure signals: a wait ends only by cancel(). With a default
    // expiry the waits would finish at once and the loops around them would spin. `arrived` gets
    // its expiry before each wait instead.
    turn.expires_at(asio::steady_timer::time_point::max());
    space.expires_at(asio::steady_timer::time_point::max());
  }

  // A null context selects the plain stream; the alternative chosen here stays for the life of the
  // connection.
  static Ws make_ws(asio::any_io_executor ex, asio::ssl::context* context) {
    if (context) return Ws(std::in_place_type<SecureWs>, ex, *context);
    return Ws(std::in_place_type<PlainWs>, ex);
  }

  beast::tcp_stream& lowest() {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, ws);
  }

  // Drops the connection; the reader ends with it.
  void shutdown() {
    // Set before anything is woken, so that the reader and a waiting receive see it when they
    // resume. Senders queued on `turn` follow once the send on the wire fails on the closed socket
    // and passes the turn on.
    stopping = true;
    error_code ec;
    // Errors are dropped: the peer may already have gone, and the teardown goes on regardless.
    lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    lowest().socket().close(ec);
    space.cancel();
    arrived.cancel();
  }

  asio::any_io_executor strand;             // every member is used on it only
  std::shared_ptr<asio::ssl::context> tls;  // outlives the stream
  Ws ws;
  // Ends with a terminal message once the connection is over, whether read_loop or a close put it
  // there.
  std::deque<WsMessage> queue;
  std::optional<WsMessage> last;  // the closing message, once received
  // No more messages will be queued by the reader; a close sets it in the reader's place.
  bool reader_done = false;
  bool stopping = false;
  bool closing = false;        // close() has begun
  bool writing = false;        // a send is on the wire
  asio::steady_timer arrived;  // cancelled when a message is queued
  asio::steady_timer space;    // cancelled when one is taken
  asio::steady_timer turn;     // cancelled when a send ends
};

namespace {

using ImplPtr = std::shared_ptr<WsClient::Impl>;

// True for the kinds that end the connection, which receive_on_strand keeps in `last` to repeat.
bool is_terminal(const WsMessage& m) {
  return m.kind != WsMessage::Kind::text && m.kind != WsMessage::Kind::binary;
}

template <class Stream>
asio::awaitable<std::expected<void, ClientError>> open_handshake(Stream& ws, const UrlTarget& target,
                                                                 const WsClientOptions& options,
                                                                 const Deadline& deadline) {
  // From here on the WebSocket layer keeps the time.
  beast::get_lowest_layer(ws).expires_never();
  // Zero stands for "no deadline", so a deadline that is due must not come out as zero. With 0.4
  // ms left the cast gives 0, and 20 ms too late gives -20; both become 1 ms and time out
  // promptly.
  auto left = std::chrono::milliseconds::zero();
  if (deadline) {
    left = std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()));
  }
  ws.set_option(websocket_timeouts(left, options.idle_timeout));
  // The agent and the fields are captured by value because the stream stores this decorator and
  // calls it later, while building the request.
  ws.set_option(websocket::stream_base::decorator(
      [agent = options.user_agent, fields = options.headers](websocket::request_type& req) {
        if (agent.empty()) {
          req.erase(beast::http::field::user_agent);
        } else {
          req.set(beast::http::field::user_agent, agent);
        }
        // insert() adds a field even if the name is already there, so repeated headers all go out,
        // where set() would keep just one.
        for (const auto& f : fields.fields) req.insert(f.name, f.value);
      }));
  ws.read_message_max(options.max_message);

  websocket::response_type res;
  auto [ec] = co_await ws.async_handshake(res, target.host_field(), target.target, use_tuple);
  if (ec && res.result_int() != 0 && res.result_int() != 101) {
    co_return error(ClientErrorKind::handshake,
                    "the server refused the WebSocket handshake: " + std::to_string(res.result_int()) + " " +
                        std::string(res.reason()));
  }
  if (detail::is_timeout(ec)) {
    co_return error(ClientErrorKind::timeout,
                    "timed out in the WebSocket handshake with " + target.authority());
  }
  if (ec) {
    co_return error(ClientErrorKind::transport,
                    "WebSocket handshake with " + target.authority() + " failed: " + detail::error_text(ec));
  }
  // Beast applies its handshake timeout to the closing handshake too, so what was left of the
  // connect time is now replaced by the close timeout.
  ws.set_option(websocket_timeouts(options.close_timeout, options.idle_timeout));
  co_return std::expected<void, ClientError>{};
}

// Turns the outcome of a read into the message for the owner. It asks the stream about the latest
// message or close frame, so it has to run before another read starts.
WsMessage message_of(const error_code& ec, WsClient::Impl& s, const beast::flat_buffer& buffer) {
  if (!ec) {
    bool text = std::visit([](auto& ws) { return ws.got_text(); }, s.ws);
    return {text ? WsMessage::Kind::text : WsMessage::Kind::binary, beast::buffers_to_string(buffer.data())};
  }
  if (ec == websocket::error::closed) {
    auto why = std::visit([](auto& ws) { return ws.reason(); }, s.ws);
    return {WsMessage::Kind::closed, std::string(why.reason.data(), why.reason.size()),
            static_cast<std::uint16_t>(why.code)};
  }
  // The peer dropped TCP, or TLS without its closing alert, and sent no close frame: an end rather
  // than a failure.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return {WsMessage::Kind::ended, {}};
  return {WsMessage::Kind::failed, detail::error_text(ec)};
}

// Reads messages into the queue until the connection ends.
asio::awaitable<void> read_loop(ImplPtr s) {
  while (!s->stopping) {
    // With 16 messages queued no read is started, so TCP flow control holds the peer back instead
    // of memory growing. After the wake-up the loop tests `stopping` and the size again.
    if (s->queue.size() >= kQueued) {
      co_await s->space.async_wait(use_tuple);
      continue;
    }
    // Once close() has begun, it reports the end.
    if (s->closing) co_return;
    beast::flat_buffer buffer;
    auto [ec, n] = co_await std::visit([&](auto& ws) { return ws.async_read(buffer, use_tuple); }, s->ws);
    if (s->stopping) break;
    // A close in progress makes this read fail; send_on_strand queues the final message, so
    // queueing one here would report the end twice. A message that did arrive whole is still
    // delivered.
    if (s->closing && ec) co_return;
    s->queue.push_back(message_of(ec, *s, buffer));
    s->arrived.cancel();
    // The error has just been queued as the terminal message, and nothing can be read after it.
    if (ec) break;
  }
  s->reader_done = true;
  s->arrived.cancel();
}

asio::awaitable<std::expected<ImplPtr, ClientError>> connect_on_strand(std::string url,
                                                                       WsClientOptions options,
                                                                       asio::any_io_executor strand) {
  auto target = parse_url(url, {"ws", "wss"});
  if (!target) co_return error(ClientErrorKind::invalid_url, target.error());
  // Names and values are checked before any network traffic, since they go into the request head
  // as given.
  for (const auto& f : options.headers.fields) {
    if (!is_token(f.name)) co_return error(ClientErrorKind::invalid_request, "invalid header name");
    if (!is_field_value(f.value)) {
      co_return error(ClientErrorKind::invalid_request, "invalid value for header `" + f.name + "`");
    }
  }
  std::shared_ptr<asio::ssl::context> tls;
  if (target->secure) {
    auto made = detail::shared_tls(options.tls);
    if (!made) co_return error(ClientErrorKind::tls, made.error());
    if (auto roots = (*made)->trust_system_roots(); !roots)
      co_return error(ClientErrorKind::tls, roots.error());
    // An aliasing pointer: it points at the inner context but shares ownership of the whole TLS
    // object, keeping that alive as long as the stream.
    tls = std::shared_ptr<asio::ssl::context>(*made, (*made)->context.get());  // holds the share
  }

  auto s = std::make_shared<WsClient::Impl>(strand, tls);
  // One absolute deadline covers all stages. With a 10 s limit, 3 s spent on TCP and 2 s on TLS
  // leave about 5 s for the opening handshake.
  auto deadline = detail::deadline_after(options.connect_timeout);
  auto connected = co_await detail::connect_tcp(s->lowest(), *target, deadline);
  if (!connected) co_return std::unexpected(connected.error());
  if (auto* secure = std::get_if<SecureWs>(&s->ws)) {
    auto secured = co_await detail::handshake_tls(secure->next_layer(), *target, deadline);
    if (!secured) co_return std::unexpected(secured.error());
  }
  auto opened =
      co_await std::visit([&](auto& ws) { return open_handshake(ws, *target, options, deadline); }, s->ws);
  if (!opened) co_return std::unexpected(opened.error());

  // Started only after the opening handshake, as messages can be read only from an open stream.
  // The coroutine's own reference keeps Impl alive until the reader ends.
  asio::co_spawn(strand, read_loop(s), asio::detached);
  co_return s;
}

// Set on the strand once the caller's wait has been cancelled.
using Cancelled = std::shared_ptr<bool>;

// Runs `task(cancelled)` on the connection's strand for the caller. The caller's cancellation sets
// `cancelled` and wakes the connection's waits, on the strand, from a handler that owns all it
// touches: asio's own forwarding of it to another executor may run after the task has ended and its
// signal is gone.
template <class Task>
auto on_strand(ImplPtr s, Task task) -> decltype(task(Cancelled{})) {
  auto cancelled = std::make_shared<bool>(false);
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (slot.is_connected()) {
    // Cancelling only sets a flag and wakes waits. A send already on the wire is not interrupted
    // and runs to its end.
    slot.assign([s, cancelled](asio::cancellation_type) {
      asio::post(s->strand, [s, cancelled] {
        *cancelled = true;
        s->arrived.cancel();
        s->turn.cancel();
      });
    });
  }
  // The empty slot keeps co_spawn from installing its own handler in the caller's slot, which
  // holds one handler and would lose the one assigned above.
  auto result =
      co_await asio::co_spawn(s->strand, task(cancelled),
                              asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  // Removes the handler together with its reference to the connection, so a later cancellation
  // does not reach a finished call.
  if (slot.is_connected()) slot.clear();
  co_return result;
}

asio::awaitable<std::optional<WsMessage>> receive_on_strand(ImplPtr s, Deadline deadline,
                                                            Cancelled cancelled) {
  while (true) {
    // The queue comes first, so messages that arrived before the end, or before a deadline that
    // has since passed, are still handed out.
    if (!s->queue.empty()) {
      WsMessage m = std::move(s->queue.front());
      s->queue.pop_front();
      s->space.cancel();
      if (is_terminal(m)) s->last = m;
      co_return m;
    }
    if (s->reader_done || s->stopping) {
      co_return s->last.value_or(WsMessage{WsMessage::Kind::failed, "the connection is closed"});
    }
    if (*cancelled || (deadline && Clock::now() >= *deadline)) co_return std::nullopt;
    // Set anew for each wait. Nothing suspends between the checks above and this wait, so on the
    // strand no wake-up can slip in between.
    s->arrived.expires_at(deadline.value_or(asio::steady_timer::time_point::max()));
    co_await s->arrived.async_wait(use_tuple);
  }
}

// A text message, or with `close` the close frame `code` with `data` as its reason.
asio::awaitable<SendResult> send_on_strand(ImplPtr s, bool close, std::string data, std::uint16_t code,
                                           Cancelled cancelled) {
  // The end of a send wakes all waiting senders; the first to resume takes the flag and the others
  // wait again.
  while (s->writing) {
    co_await s->turn.async_wait(use_tuple);
    if (*cancelled) co_return std::unexpected(std::string("cancelled"));
  }
  if (s->stopping) co_return std::unexpected(std::string("the connection is closed"));
  s->writing = true;
  error_code ec;
  if (close) {
    websocket::close_reason why(code);
    // A control frame carries at most 125 bytes and the code takes two, so a 200-byte reason is
    // cut to its first 123.
    why.reason.assign(data.data(), std::min(data.size(), std::size_t{123}));
    // Must be set before the close starts, so that the reader leaves the final message to this
    // call.
    s->closing = true;
    auto [e] = co_await std::visit([&](auto& ws) { return ws.async_close(why, use_tuple); }, s->ws);
    ec = e;
    // The reader stops when a close begins; the peer's answer ends the queue instead.
    if (!s->reader_done) {
      // Goes in even when the queue is full, so 16 waiting messages become 17; waiting for space
      // here could block on an owner that is itself waiting for the close.
      s->queue.push_back(ec ? WsMessage{WsMessage::Kind::failed, detail::error_text(ec)}
                            : message_of(websocket::error::closed, *s, {}));
      s->reader_done = true;
      s->arrived.cancel();
    }
  } else {
    auto [e, n] = co_await std::visit(
        [&](auto& ws) {
          ws.text(true);
          // `data` lives in this coroutine's frame, so the buffer stays valid until the write
          // completes.
          return ws.async_write(asio::buffer(data), use_tuple);
        },
        s->ws);
    ec = e;
  }
  // Released after a failure as well, or the waiting senders would never resume.
  s->writing = false;
  s->turn.cancel();
  if (ec) co_return std::unexpected(detail::error_text(ec));
  co_return SendResult{};
}

// The lambda may capture by reference because this frame stays suspended until on_strand returns.
// Exceptions become error strings, so callers have one way to see failure.
asio::awaitable<SendResult> send(const ImplPtr& s, bool close, std::string data, std::uint16_t code = 0) {
  try {
    co_return co_await on_strand(s, [&](Cancelled cancelled) {
      return send_on_strand(s, close, std::move(data), code, std::move(cancelled));
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

asio::awaitable<std::expected<WsClient, ClientError>> WsClient::connect(std::string url,
                                                                        WsClientOptions options) {
  // The same strand serves as the executor of the stream and the timers, so their completions run
  // on it too.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto opened = co_await asio::co_spawn(
      strand, detail::caught(connect_on_strand(std::move(url), std::move(options), strand)),
      asio::use_awaitable);
  if (!opened) co_return std::unexpected(opened.error());
  co_return WsClient(std::move(*opened));
}

asio::awaitable<std::expected<WsClient, ClientError>> WsClient::connect(std::string url) {
  WsClientOptions defaults;
  co_return co_await connect(std::move(url), std::move(defaults));
}

// Leaves the source without an Impl; after that it may only be destroyed.
WsClient::WsClient(WsClient&&) noexcept = default;

WsClient::~WsClient() {
  if (!impl_) return;
  // The stream belongs to the strand; drop it there.
  auto strand = impl_->strand;
  // Posted, since the destructor may run on another thread. The strand is copied beforehand
  // because the capture empties impl_.
  asio::post(strand, [impl = std::move(impl_)] { impl->shutdown(); });
}

asio::awaitable<WsMessage> WsClient::receive() {
  auto m = co_await on_strand(impl_, [&](Cancelled cancelled) {
    return receive_on_strand(impl_, std::nullopt, std::move(cancelled));
  });
  // Without a deadline, an empty result can only mean cancellation. This message is not stored in
  // `last`, so a later receive can still get real ones.
  co_return m.value_or(WsMessage{WsMessage::Kind::failed, "cancelled"});
}

// Returns nothing both when the deadline passes and when the caller is cancelled.
asio::awaitable<std::optional<WsMessage>> WsClient::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  co_return co_await on_strand(
      impl_, [&](Cancelled cancelled) { return receive_on_strand(impl_, deadline, std::move(cancelled)); });
}

asio::awaitable<SendResult> WsClient::send_text(std::string text) {
  co_return co_await send(impl_, false, std::move(text));
}

asio::awaitable<SendResult> WsClient::close(std::uint16_t code, std::string reason) {
  co_return co_await send(impl_, true, std::move(reason), code);
}

}  // namespace kiv::http
