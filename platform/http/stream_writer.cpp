// Sending a server-sent event stream: the source, the keep-alive and the watch for a departed client run
// side by side on the connection's strand, and meet in one unbuffered channel.

#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <exception>

#include "http/event_stream.hpp"
#include "http/server_impl.hpp"

namespace kiv::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Channel = asio::experimental::channel<void(error_code, std::string)>;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct StreamState {
  beast::tcp_stream& stream;
  Channel& channel;
  const ServerOptions& options;
  spdlog::logger& log;
  bool chunked;
  Clock::time_point last_output;
  bool broken = false;  // the client went away or a write failed: no last chunk
};

// Waits until cancelled.
asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

// Writes what arrives on the channel; returns when the channel closes or a write fails.
asio::awaitable<void> send_events(StreamState& s) {
  while (true) {
    auto [ec, text] = co_await s.channel.async_receive(use_tuple);
    if (ec) co_return;
    s.stream.expires_after(s.options.io_timeout);
    error_code wec;
    std::size_t n = 0;
    if (s.chunked) {
      std::tie(wec, n) =
          co_await asio::async_write(s.stream, bhttp::make_chunk(asio::buffer(text)), use_tuple);
    } else {
      std::tie(wec, n) = co_await asio::async_write(s.stream, asio::buffer(text), use_tuple);
    }
    s.stream.expires_never();
    if (wec) {
      s.broken = true;
      co_return;
    }
    s.last_output = Clock::now();
  }
}

// Feeds the source's events into the channel, a batch at a time, then closes it. While a batch is
// being written the source's next events pile up where it takes them from, and go out together next.
asio::awaitable<void> pull_source(StreamState& s, EventSource& source) {
  try {
    bool more = true;
    while (more) {
      EventBatch batch;
      more = co_await source(batch);
      if (batch.empty()) continue;
      auto [ec] = co_await s.channel.async_send(error_code{}, batch.take(), use_tuple);
      if (ec) break;
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) s.log.warn("event source failed: {}", e.what());
  } catch (const std::exception& e) {
    s.log.warn("event source failed: {}", e.what());
  }
  s.channel.close();
  co_await wait_forever();
}

// Offers the keep-alive text whenever the stream has been silent for the interval.
asio::awaitable<void> keep_alive(StreamState& s, const EventStreamOptions& options) {
  if (options.keep_alive.count() <= 0) co_await wait_forever();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    timer.expires_at(s.last_output + options.keep_alive);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
    if (Clock::now() >= s.last_output + options.keep_alive) {
      // Only when the writer is idle; otherwise the next event is output enough.
      if (!s.channel.try_send(error_code{}, options.keep_alive_text)) s.last_output = Clock::now();
    }
  }
}

// Returns when the client has gone: its side of the connection reads as closed or broken.
asio::awaitable<void> watch_client(StreamState& s) {
  std::array<char, 1024> scratch{};
  while (true) {
    auto [ec, n] = co_await s.stream.socket().async_read_some(asio::buffer(scratch), use_tuple);
    if (ec) {
      if (ec != asio::error::operation_aborted) s.broken = true;
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> write_event_stream(ServerImpl& server, Connection& conn, beast::tcp_stream& stream,
                                         const Request& req, Response& res, bool head_only) {
  using namespace asio::experimental::awaitable_operators;
  const auto& options = server.options;

  bhttp::response<bhttp::empty_body> head;
  head.version(req.version);
  head.result(res.status);
  copy_fields(res.headers, head);
  head.keep_alive(false);
  bool chunked = req.version >= 11;
  if (chunked) head.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  stream.expires_after(options.io_timeout);
  auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, use_tuple);
  stream.expires_never();
  if (ec || head_only) co_return;

  Channel channel(co_await asio::this_coro::executor, 0);
  StreamState state{stream, channel, options, *server.log, chunked, Clock::now()};
  conn.phase = Phase::streaming;
  conn.end_stream = [&channel] { channel.close(); };
  if (server.stopping) channel.close();

  co_await (send_events(state) || pull_source(state, res.stream->source) ||
            keep_alive(state, res.stream->options) || watch_client(state));

  conn.end_stream = nullptr;
  conn.phase = Phase::busy;
  if (state.chunked && !state.broken) {
    stream.expires_after(options.io_timeout);
    co_await asio::async_write(stream, bhttp::make_chunk_last(), use_tuple);
    stream.expires_never();
  }
}

}  // namespace kiv::http::detail
