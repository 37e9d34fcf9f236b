// kiv watch: follows the centre's live channel, printing and applying every event it brings, until the
// centre closes it. The cursor never passes an event that has not been applied: whatever the channel
// leaves out (after a welcome, a "lagged" notice, or a frame that does not follow on from the saved
// cursor) is pulled from the saved cursor before the watch reads on; a welcome below the saved cursor
// shows a centre whose log started again, which is pulled from the start.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "centre/frames.hpp"
#include "cli/commands.hpp"
#include "cli/event_lines.hpp"
#include "cli/process_end.hpp"
#include "cli/replica_state.hpp"
#include "cli/terminal_text.hpp"
#include "http/client_url.hpp"
#include "kiv-home/session.hpp"
#include "local/live_cursor.hpp"
#include "local/log_restart.hpp"
#include "local/sync.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"

namespace kiv::cli {

namespace {

namespace asio = boost::asio;

constexpr auto kPingPeriod = std::chrono::seconds(30);

void out_line(std::string_view text) {
  write_out(terminal_safe(text) + "\n");
}
void err_line(std::string_view text) {
  write_err(terminal_safe(text) + "\n");
}

// What one run of the watch holds.
struct Watcher {
  std::filesystem::path home;
  home::Session session;
  local::LocalState state;
  std::shared_ptr<centre::CentreApi> centre;
  std::string server;  // the centre's address, for the record of a restart
  sqlite::Connection db;

  // Pulls everything after `cursor` page by page: prints what was not printed yet, applies it and saves
  // the cursor that covers it.
  asio::awaitable<core::Status> catch_up(std::int64_t cursor, const std::set<std::int64_t>& printed) {
    auto print_new = [&printed](const std::vector<sync::SyncEvent>& events) {
      for (const auto& e : events) {
        if (!printed.contains(e.seq)) print_event(e);
      }
      flush_output();
    };
    auto pulled = co_await local::pull_and_apply(state, *centre, session.token, cursor, print_new);
    if (!pulled) co_return core::fail(std::move(pulled.error()));
    co_return core::Status{};
  }

  asio::awaitable<core::Status> on_welcome(const sync::ServerWelcome& welcome) {
    out_line(fmt::format("welcome: server is at seq {}", welcome.next_seq));
    if (welcome.stop_active) err_line("EMERGENCY STOP ACTIVE: " + welcome.stop_reason.value_or(""));
    auto cursor = replica::load_cursor(db);
    if (!cursor) co_return core::fail(std::move(cursor.error()));
    if (local::log_started_again(*cursor, welcome.next_seq)) {
      auto start = co_await local::restart_if_log_started_again(state, server, welcome.next_seq);
      if (!start) co_return core::fail(std::move(start.error()));
      if (start->restart) err_line(local::log_restart_text(*start->restart));
      *cursor = start->cursor;
    }
    if (welcome.next_seq <= *cursor) co_return core::Status{};
    const std::set<std::int64_t> none;
    co_return co_await catch_up(*cursor, none);
  }

  asio::awaitable<core::Status> on_events(const sync::ServerEvents& frame) {
    std::set<std::int64_t> printed;
    for (const auto& e : frame.events) {
      print_event(e);
      printed.insert(e.seq);
    }
    std::int64_t cursor = 0;
    bool covered = false;
    auto after = [&](std::int64_t saved,
                     std::span<const sync::SyncEvent> done) -> std::optional<std::int64_t> {
      cursor = saved;
      // A frame cut short moves nothing: its events need not follow on from the cursor.
      if (done.size() < frame.events.size()) return std::nullopt;
      auto next = local::cursor_after_events(saved, frame);
      covered = next.has_value();
      return next;
    };
    if (auto applied = replica::apply_remote_events(db, frame.events, after); !applied)
      co_return core::fail(std::move(applied.error()));
    if (covered) co_return core::Status{};
    co_return co_await catch_up(cursor, printed);
  }

  asio::awaitable<core::Status> on_frame(const sync::ServerFrame& frame) {
    if (const auto* welcome = std::get_if<sync::ServerWelcome>(&frame))
      co_return co_await on_welcome(*welcome);
    if (const auto* events = std::get_if<sync::ServerEvents>(&frame)) co_return co_await on_events(*events);
    if (const auto* stop = std::get_if<sync::ServerStop>(&frame)) {
      err_line(fmt::format("stop frame: scope={} active={} {}", json::enum_text(stop->scope), stop->active,
                           stop->reason.value_or("")));
    } else if (const auto* error = std::get_if<sync::ServerError>(&frame)) {
      err_line(fmt::format("server error [{}]: {}", error->code, error->message));
      // Updates were dropped on the way: what comes next does not follow on from the cursor.
      if (error->code == sync::frame_code::kLagged) {
        auto cursor = replica::load_cursor(db);
        if (!cursor) co_return core::fail(std::move(cursor.error()));
        const std::set<std::int64_t> none;
        co_return co_await catch_up(*cursor, none);
      }
    }
    co_return core::Status{};
  }
};

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Watch&, const Cli& cli) {
  auto device = enrolled_link(cli);
  if (!device) co_return core::fail(std::move(device.error()));
  auto db = replica::open_local_db(replica::db_path(device->home));
  if (!db) co_return core::fail(std::move(db.error()));

  // The address with its token is never shown: only the part before the query.
  const auto& token = device->session.token;
  const std::string shown(http::url_without_query(centre::ws_url_from_base(device->centre, token)));
  auto ws = co_await centre::open_live_channel(device->centre, token);
  if (!ws) co_return core::fail(std::move(ws.error()));
  if (auto sent = co_await ws->send_text(centre::hello_frame(device->device_id)); !sent)
    co_return core::fail(core::Error(sent.error()));
  out_line("connected to " + shown);
  flush_output();

  Watcher watcher{std::move(device->home), std::move(device->session), std::move(device->state),
                  std::move(device->link), device->centre.base,        std::move(*db)};
  auto next_ping = std::chrono::steady_clock::now();
  while (true) {
    auto message = co_await ws->receive_until(next_ping);
    if (!message) {
      if (auto sent = co_await ws->send_text(centre::ping_frame(core::now_ms())); !sent)
        co_return core::fail(core::Error(sent.error()));
      // A late tick pushes the following ones back rather than firing in a burst.
      next_ping = std::max(next_ping, std::chrono::steady_clock::now()) + kPingPeriod;
      continue;
    }
    switch (message->kind) {
      case http::WsMessage::Kind::text: {
        auto frame = centre::read_server_frame(message->data);
        if (!frame) {
          err_line("ignoring malformed server frame: " + frame.error().chain().back());
          break;
        }
        if (auto handled = co_await watcher.on_frame(*frame); !handled)
          co_return core::fail(std::move(handled.error()));
        break;
      }
      case http::WsMessage::Kind::binary:
        break;
      case http::WsMessage::Kind::closed:
      case http::WsMessage::Kind::ended:
        out_line("server closed the connection");
        co_return core::Status{};
      case http::WsMessage::Kind::failed:
        err_line("socket error: " + message->data);
        co_return core::Status{};
    }
    flush_output();
  }
}

}  // namespace kiv::cli
