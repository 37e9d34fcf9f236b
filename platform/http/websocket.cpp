/*
 * Wraps a WebSocket stream so that each message, close or failure comes back as a value instead of
 * an exception, and decides whether a request may become a WebSocket. Text, binary, ping and close
 * frames share one send turn, a flag with a timer to wait on, so that one write ends before the
 * next starts. Reading takes no turn and can overlap a write. The turn has no lock, so coroutines
 * that share a connection must not run at the same moment on different threads.
 */
#include "http/websocket.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/websocket_impl.hpp"

namespace kiv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using SendResult = std::expected<void, std::string>;

// Takes the send turn; false when the waiting coroutine was cancelled.
asio::awaitable<bool> take_turn(WebSocket::Impl& impl) {
  // Waking only means that the wait ended; another coroutine may have taken the turn first, so the
  // flag is checked again. Nothing suspends between finding it clear and setting it, so two cannot
  // both take it.
  while (impl.writing) {
    impl.wake.expires_at(asio::steady_timer::time_point::max());
    co_await impl.wake.async_wait(use_tuple);
    // A passed turn and a cancelled coroutine both end the wait with the same error, so the
    // cancellation state has to tell them apart.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return false;
  }
  impl.writing = true;
  co_return true;
}

void give_turn(WebSocket::Impl& impl) {
  // Cleared before the waiters are woken, so that they find the turn free.
  impl.writing = false;
  impl.wake.cancel();
}

SendResult result_of(boost::system::error_code ec) {
  if (ec) return std::unexpected(ec.message());
  return {};
}

asio::awaitable<SendResult> send_message(WebSocket::Impl& impl, std::string data, bool text) {
  // Without the turn there is nothing to give back. `data` is held by value because the write
  // reads from it until it completes.
  if (!co_await take_turn(impl)) co_return std::unexpected(std::string("cancelled"));
  // The text flag belongs to the stream, so it is set only while holding the turn; earlier, it
  // could change the type of another coroutine's message.
  impl.ws.text(text);
  auto [ec, n] = co_await impl.ws.async_write(asio::buffer(data), use_tuple);
  // Given back before the error is looked at, so a failed write does not leave later senders
  // waiting.
  give_turn(impl);
  co_return result_of(ec);
}

}  // namespace

asio::awaitable<WebSocketMessage> WebSocket::receive() {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await impl_->ws.async_read(buffer, use_tuple);
  if (ec == websocket::error::closed) {
    const auto& why = impl_->ws.reason().reason;
    co_return WebSocketMessage{WebSocketMessage::Kind::closed, std::string(why.data(), why.size())};
  }
  // A connection that ends without a close frame also counts as closed, with an empty reason.
  if (ec == asio::error::eof) co_return WebSocketMessage{WebSocketMessage::Kind::closed, {}};
  if (ec) co_return WebSocketMessage{WebSocketMessage::Kind::failed, ec.message()};
  auto kind = impl_->ws.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
  co_return WebSocketMessage{kind, beast::buffers_to_string(buffer.data())};
}

asio::awaitable<SendResult> WebSocket::send_text(std::string text) {
  co_return co_await send_message(*impl_, std::move(text), true);
}

asio::awaitable<SendResult> WebSocket::send_binary(std::string data) {
  co_return co_await send_message(*impl_, std::move(data), false);
}

asio::awaitable<SendResult> WebSocket::ping(std::string payload) {
  // A control frame carries at most 125 bytes, so 125 pass and 126 are refused before the turn is
  // taken.
  if (payload.size() > websocket::ping_data::static_capacity) {
    co_return std::unexpected(std::string("ping payload longer than 125 bytes"));
  }
  if (!co_await take_turn(*impl_)) co_return std::unexpected(std::string("cancelled"));
  auto [ec] = co_await impl_->ws.async_ping(websocket::ping_data(payload.data(), payload.size()), use_tuple);
  give_turn(*impl_);
  co_return result_of(ec);
}

asio::awaitable<SendResult> WebSocket::close(std::uint16_t code, std::string reason) {
  if (!co_await take_turn(*impl_)) co_return std::unexpected(std::string("cancelled"));
  websocket::close_reason why(code);
  // The close code takes 2 of the 125 bytes, which leaves 123; a reason of 200 bytes is cut to its
  // first 123.
  why.reason.assign(reason.data(), std::min(reason.size(), std::size_t{123}));
  auto [ec] = co_await impl_->ws.async_close(why, use_tuple);
  give_turn(*impl_);
  co_return result_of(ec);
}

// The first check that fails decides the answer: a POST over HTTP/1.0 gets 405, not 400.
std::optional<Response> websocket_handshake_refusal(const Request& req) {
  if (req.method != "GET") {
    auto r = Response::text("websocket upgrade needs the GET method", 405);
    r.headers.set("Allow", "GET");
    return r;
  }
  if (req.version != 11) return Response::text("websocket upgrade needs HTTP/1.1", 400);
  auto connection = req.headers.get("Connection");
  if (!connection || !has_token(*connection, "upgrade")) {
    return Response::text("websocket upgrade needs the header `Connection: upgrade`", 400);
  }
  auto upgrade = req.headers.get("Upgrade");
  if (!upgrade || !has_token(*upgrade, "websocket")) {
    return Response::text("websocket upgrade needs the header `Upgrade: websocket`", 400);
  }
  auto version = req.headers.get("Sec-WebSocket-Version");
  if (!version || *version != "13") {
    auto r = Response::text("websocket upgrade needs the header `Sec-WebSocket-Version: 13`", 426);
    // Tells the client which version to try again with.
    r.headers.set("Sec-WebSocket-Version", "13");
    return r;
  }
  auto key = req.headers.get("Sec-WebSocket-Key");
  if (!key || key->empty() || key->size() > 24) {
    return Response::text("websocket upgrade needs a valid `Sec-WebSocket-Key` header", 400);
  }
  return std::nullopt;
}

Response accept_websocket(const Request& req, WebSocketSession session, WebSocketOptions options) {
  if (auto refusal = websocket_handshake_refusal(req)) return std::move(*refusal);
  Response r;
  r.status = 101;
  // The session is only stored here. It starts once the 101 response is acted on, so the handler
  // returns without waiting for it.
  r.upgrade = std::make_shared<WebSocketUpgrade>(WebSocketUpgrade{std::move(session), options});
  return r;
}

}  // namespace kiv::http
