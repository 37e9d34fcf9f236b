/*
 * Runs one live session with the centre: a read loop takes messages off the WebSocket, pings when
 * a deadline passes, and hands each parsed frame to a dispatcher it waits for before reading on.
 * Frames are therefore handled one at a time in arrival order, and a long pull holds back both
 * reading and pings. No cursor is held between frames; it is read from the replica when a frame
 * needs it, and gaps are filled by one shared pull helper. A handler's failure ends the loop,
 * while the observer decides what malformed text and the channel's end amount to.
 */
#include "local/sync/watch.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "centre_client/frames.hpp"
#include "kiv-core/time.hpp"
#include "local/sync/live_cursor.hpp"
#include "local/sync/log_restart.hpp"
#include "local/sync/stop_state.hpp"
#include "local/sync/sync.hpp"
#include "replica/events.hpp"

namespace kiv::local {

namespace asio = boost::asio;

namespace {

constexpr auto kPingPeriod = std::chrono::seconds(30);
// How long a session whose ping could not be sent reads on for the connection's end, which says why:
// a close from the centre aborts a send under way.
constexpr auto kEndAfterFailedSend = std::chrono::seconds(2);

// Pulls everything after `cursor`, shows what `shown` does not hold yet, applies it and saves the
// pull's cursor.
asio::awaitable<core::Status> catch_up(const SyncContext& state, centre_client::Centre& client,
                                       std::string_view token, std::int64_t cursor, LiveObserver& observer,
                                       std::span<const sync::SyncEvent> shown = {}) {
  // A pull from the saved cursor brings a gapped frame's events a second time. With the cursor at
  // 10 and a frame of 14 and 15, the pull returns 11 to 15 and the observer is shown 11, 12 and
  // 13.
  std::set<std::int64_t> seen;
  for (const auto& e : shown) seen.insert(e.seq);
  auto show = [&](const std::vector<sync::SyncEvent>& events) {
    if (seen.empty()) return observer.events(events);
    std::vector<sync::SyncEvent> fresh;
    for (const auto& e : events) {
      if (!seen.contains(e.seq)) fresh.push_back(e);
    }
    // The list can be empty when a page holds nothing but events shown before, so an observer has
    // to accept an empty span.
    observer.events(fresh);
  };
  // `show` refers to locals of this coroutine, which stay alive because the pull is awaited here.
  auto pulled = co_await pull_and_apply(state, client, token, cursor, show);
  if (!pulled) co_return core::fail(std::move(pulled.error()));
  if (!pulled->not_applied.empty()) observer.not_applied(pulled->not_applied);
  observer.synced();
  co_return core::Status{};
}

asio::awaitable<core::Status> on_welcome(const SyncContext& state, centre_client::Centre& client,
                                         std::string_view token, const sync::ServerWelcome& welcome,
                                         LiveObserver& observer) {
  // The stop comes before the steps that can fail, so a welcome whose pull fails has still
  // delivered it. The result of keeping it is dropped: a failure there does not end the session.
  KeptStop stop{welcome.stop_active, welcome.stop_reason};
  (void)co_await keep_stop(state, std::move(stop));
  observer.welcome(welcome);
  auto cursor = co_await saved_cursor(state);
  if (!cursor) co_return core::fail(std::move(cursor.error()));
  // The welcome's mark was read before this cursor: only a mark read now tells whether the log started
  // again.
  if (log_started_again(*cursor, welcome.next_seq)) {
    // The name is optional: with no session, or one that cannot be read, the restart is still
    // checked, without a server name.
    std::optional<std::string> server;
    if (auto session = state.files->session(); session && *session) server = (*session)->server;
    auto start = co_await confirm_log_restart(state, client, token, std::move(server), *cursor);
    if (!start) co_return core::fail(std::move(start.error()));
    if (start->restart) observer.restarted(*start->restart);
    *cursor = start->cursor;
  }
  // The mark is compared with the cursor as a restart may have reset it. At cursor 40 a mark of 40
  // needs no pull, and a mark of 41 does.
  if (welcome.next_seq <= *cursor) co_return core::Status{};
  co_return co_await catch_up(state, client, token, *cursor, observer);
}

// The observer sees the frame's events before the transaction, so it has been shown them even when
// applying them fails.
asio::awaitable<core::Status> on_events(const SyncContext& state, centre_client::Centre& client,
                                        std::string_view token, const sync::ServerEvents& frame,
                                        LiveObserver& observer) {
  observer.events(frame.events);
  // The cursor after the frame's events, or none when they do not follow on from it: the saved cursor
  // then stays where it is until a pull from it has brought what may lie between.
  struct Applied {
    std::int64_t cursor = 0;
    // Starts false, so a pull follows unless the cursor callback finds that the frame covers
    // everything.
    bool covered = false;
    std::vector<replica::NotApplied> not_applied;
  };
  auto applied = co_await on_centre_events(state, [&](sqlite::Connection& db) -> core::Result<Applied> {
    Applied out;
    // Gets the saved cursor and the events applied so far. Returning none leaves the saved cursor
    // alone, and the value noted in `out` is where the gap's pull begins.
    auto cursor = [&](std::int64_t saved,
                      std::span<const sync::SyncEvent> done) -> std::optional<std::int64_t> {
      out.cursor = saved;
      // A frame cut short moves nothing: its events need not follow on from the cursor.
      if (done.size() < frame.events.size()) return std::nullopt;
      auto next = cursor_after_events(saved, frame);
      out.covered = next.has_value();
      return next;
    };
    auto done = replica::apply_remote_events(db, frame.events, cursor);
    if (!done) return core::fail(std::move(done.error()));
    out.not_applied = std::move(done->not_applied);
    return out;
  });
  if (!applied) co_return core::fail(std::move(applied.error()));
  log_not_applied(applied->not_applied);
  if (!applied->not_applied.empty()) observer.not_applied(applied->not_applied);
  if (applied->covered) {
    observer.synced();
    co_return core::Status{};
  }
  // The frame's events go along as already shown, so the pull reports just those that were
  // missing.
  co_return co_await catch_up(state, client, token, applied->cursor, observer, frame.events);
}

}  // namespace

void StateMirror::synced() {
  state_.record_sync(std::nullopt);
}

// Notes the text and returns nothing, so an error frame by itself does not end the session.
void StateMirror::error(const sync::ServerError& error) {
  state_.set_last_error("server error [" + error.code + "]: " + error.message);
}

core::Status StateMirror::malformed(core::Error error) {
  return core::fail(std::move(error));
}

core::Status StateMirror::closed() {
  return core::fail(core::Error(std::string(kServerClosed)));
}

core::Status StateMirror::broken(std::string error) {
  return core::fail(core::Error(std::move(error)));
}

// Frame kinds without a branch here, and errors other than the lagged one, fall through to success
// and the session reads on.
asio::awaitable<core::Status> handle_server_frame(const SyncContext& state, centre_client::Centre& client,
                                                  std::string_view token, const sync::ServerFrame& frame,
                                                  LiveObserver& observer) {
  if (const auto* welcome = std::get_if<sync::ServerWelcome>(&frame)) {
    co_return co_await on_welcome(state, client, token, *welcome, observer);
  }
  if (const auto* events = std::get_if<sync::ServerEvents>(&frame)) {
    co_return co_await on_events(state, client, token, *events, observer);
  }
  if (const auto* stop = std::get_if<sync::ServerStop>(&frame)) {
    // Built as a copy, since the observer is still to be given the frame after this one is moved
    // away.
    KeptStop kept{stop->active, stop->reason};
    (void)co_await keep_stop(state, std::move(kept));
    observer.stop(*stop);
    co_return core::Status{};
  }
  if (const auto* error = std::get_if<sync::ServerError>(&frame)) {
    observer.error(*error);
    // Updates were dropped on the way: what the centre sends next does not follow on from the cursor.
    if (error->code == sync::frame_code::kLagged) {
      auto cursor = co_await saved_cursor(state);
      if (!cursor) co_return core::fail(std::move(cursor.error()));
      co_return co_await catch_up(state, client, token, *cursor, observer);
    }
  }
  co_return core::Status{};
}

asio::awaitable<core::Status> follow_live(const SyncContext& state, centre_client::Centre& client,
                                          std::string_view token, const core::Uuid& device,
                                          LiveObserver& observer) {
  auto ws = co_await client.open_live(token);
  if (!ws) co_return core::fail(std::move(ws.error()));
  // A hello that cannot be sent ends the call before the observer has heard of any connection.
  if (auto sent = co_await ws->send_text(centre_client::hello_frame(device)); !sent) {
    co_return core::fail(core::Error(sent.error()));
  }
  observer.connected();

  // The deadline is already due, so the first ping goes out as soon as no message is waiting.
  auto next_ping = std::chrono::steady_clock::now();
  // Once set, no further ping is sent. Messages are still read and handled until the shortened
  // deadline passes, and then this text becomes the session's error unless the channel's end came
  // first.
  std::optional<std::string> send_failed;
  while (true) {
    auto message = co_await ws->receive_until(next_ping);
    if (!message) {
      if (send_failed) co_return core::fail(core::Error(std::move(*send_failed)));
      if (auto sent = co_await ws->send_text(centre_client::ping_frame(core::now_ms())); !sent) {
        send_failed = sent.error();
        next_ping = std::chrono::steady_clock::now() + kEndAfterFailedSend;
        continue;
      }
      // A late tick pushes the following ones back rather than firing in a burst.
      next_ping = std::max(next_ping, std::chrono::steady_clock::now()) + kPingPeriod;
      continue;
    }
    switch (message->kind) {
      case http::WsMessage::Kind::text: {
        auto frame = centre_client::read_server_frame(message->data);
        if (!frame) {
          // On success the break leaves the switch, not the loop, so the bad text is skipped.
          if (auto go_on = observer.malformed(std::move(frame.error())); !go_on) co_return go_on;
          break;
        }
        if (auto handled = co_await handle_server_frame(state, client, token, *frame, observer); !handled) {
          co_return core::fail(std::move(handled.error()));
        }
        break;
      }
      case http::WsMessage::Kind::binary:
        break;
      case http::WsMessage::Kind::closed:
      case http::WsMessage::Kind::ended:
        co_return observer.closed();
      // For this kind the message's data is the error text, not content from the centre.
      case http::WsMessage::Kind::failed:
        co_return observer.broken(std::move(message->data));
    }
  }
}

// Takes the state by value, so the coroutine owns what the mirror and the follower refer to until
// the session ends. A missing session, identity or client fails before any connection is opened.
asio::awaitable<core::Status> watch_session(SyncContext state) {
  auto session = state.files->require_session();
  if (!session) co_return core::fail(std::move(session.error()));
  auto device = state.files->enrolled_device();
  if (!device) co_return core::fail(std::move(device.error()));
  auto client = state.centre_at(session->server);
  if (!client) co_return core::fail(std::move(client.error()));
  StateMirror mirror(state);
  co_return co_await follow_live(state, **client, session->token, *device, mirror);
}

}  // namespace kiv::local
