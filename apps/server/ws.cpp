#include "server/ws.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>

#include "http/bearer.hpp"
#include "http/body.hpp"
#include "http/query.hpp"
#include "http/websocket.hpp"
#include "json/api.hpp"
#include "kiv-store/live.hpp"
#include "kiv-store/run.hpp"
#include "kiv-sync/frames.hpp"
#include "kiv-sync/pulled.hpp"
#include "log/log.hpp"
#include "server/session_check.hpp"

namespace kiv::server {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto kTickPeriod = std::chrono::seconds(30);

// What the socket's reader hands to the session loop; one message at a time.
struct SessionIo {
  explicit SessionIo(const asio::any_io_executor& exec) : wake(exec), reader_wait(exec) {}
  std::deque<http::WebSocketMessage> inbox;
  bool reader_done = false;
  asio::steady_timer wake;         // the session loop sleeps on it
  asio::steady_timer reader_wait;  // the reader sleeps on it while the inbox is full
};

asio::awaitable<void> sleep_until(asio::steady_timer& timer, Clock::time_point when) {
  timer.expires_at(when);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Reads messages until the connection ends, never holding more than one unhandled message. However it
// ends, it says so: the session waits for that before the socket may go.
asio::awaitable<void> read_socket(http::WebSocket& ws, std::shared_ptr<SessionIo> io) {
  try {
    for (;;) {
      auto message = co_await ws.receive();
      bool last = message.kind == http::WebSocketMessage::Kind::closed ||
                  message.kind == http::WebSocketMessage::Kind::failed;
      io->inbox.push_back(std::move(message));
      io->wake.cancel();
      if (last) break;
      while (!io->inbox.empty())
        co_await sleep_until(io->reader_wait, Clock::now() + std::chrono::seconds(60));
    }
  } catch (const std::exception& e) {
    log::get(kWsLogTarget)->warn("websocket reader failed error={}", e.what());
  }
  io->reader_done = true;
  io->wake.cancel();
}

// Sends the frame; a frame that cannot be written as JSON is logged and counts as sent.
asio::awaitable<bool> encode_server_frame(http::WebSocket& ws, const sync::ServerFrame& frame) {
  std::string text;
  try {
    text = json::to_text(frame);
  } catch (const std::exception& e) {
    log::get(kWsLogTarget)->warn("failed to encode server frame error={}", e.what());
    co_return true;
  }
  auto sent = co_await ws.send_text(std::move(text));
  co_return sent.has_value();
}

// What a turn decided about the session.
enum class Turn { Continue, End };

class LiveSession {
 public:
  LiveSession(http::WebSocket& ws, store::AuthSession session, CentreState state)
      : ws_(ws), session_(std::move(session)), state_(std::move(state)) {}

  asio::awaitable<void> run() {
    auto exec = co_await asio::this_coro::executor;
    auto subscription = state_.live->subscribe();
    auto io = std::make_shared<SessionIo>(exec);
    std::weak_ptr<SessionIo> weak = io;
    subscription.set_waker([exec, weak] {
      asio::post(exec, [weak] {
        if (auto p = weak.lock()) p->wake.cancel();
      });
    });
    auto next_tick = Clock::now();

    if (co_await welcome()) {
      auto log = log::get(kWsLogTarget);
      log->debug("websocket session started device={}", session_.device_id.to_string());
      asio::co_spawn(exec, read_socket(ws_, io), asio::detached);
      // However the session ends, its reader ends first: the socket goes only after that.
      std::exception_ptr failed;
      try {
        co_await serve(*io, subscription, next_tick);
      } catch (...) {
        failed = std::current_exception();
      }
      log->debug("websocket session closed device={}", session_.device_id.to_string());
      co_await end_reader(*io);
      if (failed) std::rethrow_exception(failed);
    }
  }

 private:
  // The reader is let go of every unhandled message, also of those still arriving until the peer
  // answers the close frame (whose wait the WebSocket bounds), and is waited for.
  asio::awaitable<void> end_reader(SessionIo& io) {
    io.inbox.clear();
    io.reader_wait.cancel();
    if (!io.reader_done) (void)co_await ws_.close();
    while (!io.reader_done) {
      io.inbox.clear();
      io.reader_wait.cancel();
      co_await sleep_until(io.wake, Clock::now() + std::chrono::seconds(1));
    }
  }

  // A welcome needs the high-water mark and the stop state: without them the session is refused
  // (the device connects again) rather than told a position or a stop state that may be wrong.
  asio::awaitable<bool> welcome() {
    const auto user = session_.user_id;
    auto start = co_await store::read(
        *state_.db, [&](pqxx::transaction_base& tx) { return store::read_live_start(tx, user); });
    if (!start) {
      log::get(kWsLogTarget)
          ->warn("websocket session refused: its start could not be read error={} device={}",
                 start.error().text(), session_.device_id.to_string());
      co_return false;
    }
    sync::ServerFrame frame = sync::ServerWelcome{.session_id = session_.session_id,
                                                  .device_id = session_.device_id,
                                                  .user_id = session_.user_id,
                                                  .server_time = core::now_utc(),
                                                  .next_seq = start->next_seq,
                                                  .stop_active = start->control.global_stop,
                                                  .stop_reason = start->control.reason};
    co_return co_await encode_server_frame(ws_, frame);
  }

  asio::awaitable<void> serve(SessionIo& io, LiveChannel::Subscription& subscription,
                              Clock::time_point& next_tick) {
    for (;;) {
      Turn turn = Turn::Continue;
      if (!io.inbox.empty()) {
        auto message = std::move(io.inbox.front());
        io.inbox.pop_front();
        io.reader_wait.cancel();
        turn = co_await on_message(message);
      } else if (auto item = subscription.try_receive(); !std::holds_alternative<LiveChannel::Empty>(item)) {
        turn = co_await on_update(item);
      } else if (Clock::now() >= next_tick) {
        turn = co_await on_tick();
        next_tick = Clock::now() + kTickPeriod;
      } else {
        co_await sleep_until(io.wake, next_tick);
        continue;
      }
      if (turn == Turn::End) co_return;
    }
  }

  // Frames are always named locals: g++ 12 destroys some temporaries of a co_await expression twice.
  asio::awaitable<Turn> send(const sync::ServerFrame& frame) {
    bool sent = co_await encode_server_frame(ws_, frame);
    co_return sent ? Turn::Continue : Turn::End;
  }

  // A frame already written.
  asio::awaitable<Turn> send_written(std::string text) {
    auto sent = co_await ws_.send_text(std::move(text));
    co_return sent ? Turn::Continue : Turn::End;
  }

  asio::awaitable<Turn> revoked_end() {
    sync::ServerFrame revoked = sync::session_revoked_error();
    (void)co_await encode_server_frame(ws_, revoked);
    co_return Turn::End;
  }

  // The session could not be looked at again: an internal error, never taken for a revocation.
  static core::ErrorKind recheck_failure(const store::StoreError& error) {
    log::get(kWsLogTarget)->warn("websocket session check failed error={}", error.text());
    return core::ErrorKind::internal("the session could not be checked");
  }

  // A failed pull or push, as on_pull says; a store error is told as the session check's.
  asio::awaitable<Turn> failed(const store::Failure& failure,
                               sync::ServerFrame (*frame)(const core::ErrorKind&)) {
    if (failure.no_session()) co_return co_await revoked_end();
    const auto* e = failure.store_error();
    sync::ServerFrame out = frame(e ? recheck_failure(*e) : *failure.refusal());
    co_return co_await send(out);
  }

  asio::awaitable<Turn> on_message(const http::WebSocketMessage& message) {
    using Kind = http::WebSocketMessage::Kind;
    switch (message.kind) {
      case Kind::closed:
        co_return Turn::End;
      case Kind::failed:
        log::get(kWsLogTarget)->debug("websocket receive failed error={}", message.data);
        co_return Turn::End;
      case Kind::binary:
        co_return Turn::Continue;
      case Kind::text:
        break;
    }
    auto read = sync::read_client_frame(message.data);
    if (!read) {
      sync::ServerFrame bad = sync::bad_frame_error(read.error());
      co_return co_await send(bad);
    }
    if (auto* hello = std::get_if<sync::ClientHello>(&*read)) {
      if (sync::protocol_accepted(hello->protocol_version)) co_return Turn::Continue;
      sync::ServerFrame mismatch = sync::protocol_mismatch_error(hello->protocol_version);
      (void)co_await encode_server_frame(ws_, mismatch);
      co_return Turn::End;
    }
    if (auto* pull = std::get_if<sync::ClientPull>(&*read)) co_return co_await on_pull(*pull);
    if (auto* push = std::get_if<sync::ClientPush>(&*read)) co_return co_await on_push(*push);
    if (auto* ping = std::get_if<sync::ClientPing>(&*read)) {
      sync::ServerFrame pong = sync::ServerPong{ping->ts_ms, core::now_utc()};
      co_return co_await send(pong);
    }
    co_return co_await on_applied(std::get<sync::ClientApplied>(*read));
  }

  // A pull or push frame's call checks the session again in its one trip to the database: without a
  // live session the session ends; a failure of the check is its own error frame.
  asio::awaitable<Turn> on_pull(const sync::ClientPull& pull) {
    const std::int64_t since = pull.since > 0 ? pull.since : 0;
    auto pulled = co_await state_.sync_engine.pull(*state_.db, session_.token_hash, since, pull.limit);
    if (!pulled) co_return co_await failed(pulled.error(), sync::pull_failed_error);
    sync::PulledEventsFrame answer = sync::PulledEvents{std::move(pulled->events), pulled->next_seq};
    auto text = json::to_text(answer);
    co_return co_await send_written(std::move(text));
  }

  asio::awaitable<Turn> on_push(const sync::ClientPush& push) {
    auto pushed = co_await state_.sync_engine.push(*state_.db, session_.token_hash, push.events);
    if (!pushed) co_return co_await failed(pushed.error(), sync::push_failed_error);
    if (state_.push_committed) co_await state_.push_committed();
    // The accepted events come back through the live channel, after this answer.
    sync::ServerFrame ack = sync::ServerAck{pushed->accepted, pushed->duplicates, pushed->next_seq};
    co_return co_await send(ack);
  }

  // A cursor that could not be saved is an error frame, as a failed pull's; a high-water mark that could
  // not be read is the applied seq.
  asio::awaitable<Turn> on_applied(const sync::ClientApplied& applied) {
    const auto device = session_.device_id;
    const auto user = session_.user_id;
    const auto seq = applied.seq;
    auto mark = co_await store::read(
        *state_.db, [&](pqxx::transaction_base& tx) { return store::record_applied(tx, device, user, seq); });
    if (!mark) {
      log::get(kWsLogTarget)
          ->warn("websocket applied cursor not saved error={} device={}", mark.error().text(),
                 device.to_string());
      sync::ServerFrame out =
          sync::applied_failed_error(core::ErrorKind::internal("the cursor could not be saved"));
      co_return co_await send(out);
    }
    sync::ServerFrame ack = sync::ServerAck{0, 0, mark->value_or(seq)};
    co_return co_await send(ack);
  }

  asio::awaitable<Turn> on_update(const LiveChannel::Received& item) {
    if (const auto* lag = std::get_if<LiveChannel::Lagged>(&item)) co_return co_await on_missed(lag->missed);
    const auto& update = std::get<LiveUpdate>(item);
    if (const auto* catch_up = std::get_if<LiveCatchUp>(&update.body))
      co_return co_await on_missed(catch_up->missed);
    if (update.user_id != session_.user_id) co_return Turn::Continue;
    if (const auto* event = std::get_if<LiveEvent>(&update.body))
      co_return co_await send_written(*event->frame);
    if (const auto* revoked = std::get_if<LiveRevoked>(&update.body)) {
      if (revoked->device_id != session_.device_id && revoked->session_id != session_.session_id)
        co_return Turn::Continue;
      // Only the database says whether this session is over.
      if (co_await still_valid() == Turn::End) co_return co_await revoked_end();
      co_return Turn::Continue;
    }
    const auto& stop = std::get<LiveStop>(update.body);
    sync::ServerFrame out = sync::ServerStop{stop.scope, stop.active, stop.reason};
    co_return co_await send(out);
  }

  // Updates passed this session by (it fell behind the channel, or they were lost before they reached
  // it), and a stop, a lift or a revocation may be among them: the session is looked at again, given the
  // stop state as it is now, then told to pull from its cursor. When the database cannot say, only the
  // notice to pull goes out; the next tick looks again.
  asio::awaitable<Turn> on_missed(std::uint64_t missed) {
    const auto hash = session_.token_hash;
    auto now = co_await store::read(
        *state_.db, [&hash](pqxx::transaction_base& tx) { return store::read_live_recheck(tx, hash); });
    if (!now) {
      log::get(kWsLogTarget)->warn("websocket session check failed error={}", now.error().text());
    } else if (!now->session) {
      co_return co_await revoked_end();
    } else {
      sync::ServerFrame stop =
          sync::ServerStop{sync::StopScope::Global, now->control.global_stop, now->control.reason};
      if (co_await send(stop) == Turn::End) co_return Turn::End;
    }
    sync::ServerFrame lagged = sync::lagged_error(missed);
    co_return co_await send(lagged);
  }

  // A check that could not be made is tried again at the next tick; the ping still goes out.
  asio::awaitable<Turn> on_tick() {
    if (co_await still_valid() == Turn::End) co_return co_await revoked_end();
    auto pinged = co_await ws_.ping();
    co_return pinged ? Turn::Continue : Turn::End;
  }

  // End when the session is no longer valid; a check that could not be made is logged and let go.
  asio::awaitable<Turn> still_valid() {
    auto found = co_await find_session(state_, session_.token_hash);
    if (found) co_return Turn::Continue;
    if (found.error().no_session()) co_return Turn::End;
    (void)recheck_failure(*found.error().store_error());
    co_return Turn::Continue;
  }

  http::WebSocket& ws_;
  store::AuthSession session_;
  CentreState state_;
};

// Parameters by value: the coroutine frame owns them for the whole session.
asio::awaitable<void> run_ws_session(http::WebSocket& ws, store::AuthSession session, CentreState state) {
  LiveSession live(ws, std::move(session), std::move(state));
  co_await live.run();
}

}  // namespace

asio::awaitable<http::Response> upgrade_websocket(CentreState state, http::Request& req) {
  std::optional<std::string> query_token;
  for (auto& pair : http::parse_query(req.query)) {
    if (pair.name != "token") continue;
    if (query_token) co_return http::query_refusal("duplicate field `token`");
    query_token = std::move(pair.value);
  }
  if (auto refusal = http::websocket_handshake_refusal(req)) co_return std::move(*refusal);
  auto token = query_token ? query_token : http::bearer_token(req.headers, http::BearerScheme::any_case);
  if (!token)
    co_return CentreApiError::make(core::Kind::Unauthorized, "missing bearer token").into_response();
  auto session = co_await authenticate_token(state, *token);
  if (!session) co_return session.error().into_response();

  http::WebSocketOptions options;
  options.max_message = 64u * 1024 * 1024;
  options.write_buffer = 128u * 1024;
  co_return http::accept_websocket(
      req,
      [session = std::move(*session), state = std::move(state)](http::WebSocket& ws) {
        return run_ws_session(ws, session, state);
      },
      options);
}

}  // namespace kiv::server
