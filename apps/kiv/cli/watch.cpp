// kiv watch: follows the centre's live channel with the service's follower, printing every event it
// brings before applying it, until the centre closes it; a welcome below the saved cursor shows a centre
// whose log started again, which is pulled from the start.

#include "local/sync/watch.hpp"

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/event_lines.hpp"
#include "cli/process_end.hpp"
#include "cli/replica_context.hpp"
#include "cli/terminal_text.hpp"
#include "http/client_url.hpp"
#include "json/enumeration.hpp"
#include "local/sync/log_restart.hpp"

namespace kiv::cli {

namespace {

void out_line(std::string_view text) {
  write_out(terminal_safe(text) + "\n");
}
void err_line(std::string_view text) {
  write_err(terminal_safe(text) + "\n");
}

// The channel as lines on the terminal; a malformed frame or a broken socket is only reported.
class Printer final : public local::LiveObserver {
 public:
  explicit Printer(std::string shown) : shown_(std::move(shown)) {}

  void connected() override { line("connected to " + shown_); }
  void welcome(const sync::ServerWelcome& welcome) override {
    out_line(fmt::format("welcome: server is at seq {}", welcome.next_seq));
    if (welcome.stop_active) err_line("EMERGENCY STOP ACTIVE: " + welcome.stop_reason.value_or(""));
    flush_output();
  }
  void restarted(const replica::LogRestart& restart) override { err_line(local::log_restart_text(restart)); }
  void events(std::span<const sync::SyncEvent> events) override {
    for (const auto& e : events) print_event(e);
    flush_output();
  }
  void not_applied(std::span<const replica::NotApplied> events) override {
    for (const auto& e : events) print_not_applied(e);
    flush_output();
  }
  void stop(const sync::ServerStop& stop) override {
    err_line(fmt::format("stop frame: scope={} active={} {}", json::enum_text(stop.scope), stop.active,
                         stop.reason.value_or("")));
  }
  void error(const sync::ServerError& error) override {
    err_line(fmt::format("server error [{}]: {}", error.code, error.message));
  }
  core::Status malformed(core::Error error) override {
    err_line("ignoring malformed server frame: " + error.chain().back());
    return {};
  }
  core::Status closed() override {
    line(std::string(local::kServerClosed));
    return {};
  }
  core::Status broken(std::string error) override {
    err_line("socket error: " + error);
    return {};
  }

 private:
  static void line(std::string_view text) {
    out_line(text);
    flush_output();
  }
  std::string shown_;
};

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Watch&, const Cli& cli) {
  auto device = enrolled_link(cli);
  if (!device) co_return core::fail(std::move(device.error()));
  // The replica is opened before anything is sent, on the connection that applies the centre's events.
  auto opened = co_await local::on_centre_events(device->replica,
                                                 [](sqlite::Connection&) -> core::Status { return {}; });
  if (!opened) co_return opened;

  // The address with its token is never shown: only the part before the query.
  const auto& token = device->session.token;
  Printer printer(
      std::string(http::url_without_query(centre_client::ws_url_from_base(device->centre, token))));
  co_return co_await local::follow_live(device->replica, *device->link, token, device->device_id, printer);
}

}  // namespace kiv::cli
