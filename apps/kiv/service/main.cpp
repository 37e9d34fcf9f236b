// kiv-service: the local background service of a device. Starts in a fixed order, serves the local
// API until Ctrl-C (or SIGTERM), drains its connections and exits.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <variant>

#include "centre_client/link.hpp"
#include "http/listen.hpp"
#include "http/server.hpp"
#include "kiv-agents/opencode_agent.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/version.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/service_token.hpp"
#include "kiv-sync/protocol.hpp"
#include "local/agents/task_recovery.hpp"
#include "local/base/state.hpp"
#include "local/loops/background.hpp"
#include "local/routes/router.hpp"
#include "local/sync/stop_state.hpp"
#include "log/log.hpp"
#include "service/args.hpp"
#include "service/home_lock.hpp"

namespace kiv::service {

namespace {

namespace asio = boost::asio;

// The program's own events at info and above, request tracing at warn and above, nothing else.
constexpr std::string_view kDefaultLogFilter = "off,kiv=info,kiv_service=info,kiv_agents=info,http=warn";
// How long the stop lets requests in flight finish before their connections are closed.
constexpr auto kDrainDeadline = std::chrono::seconds(5);

// How this program names itself to the centre.
const std::string kUserAgent = "kiv-service/" + std::string(core::kVersion);

constexpr int kStartupFailed = 1;
constexpr int kFatal = 101;

auto logger() {
  return log::get("kiv_service");
}

core::Result<http::Server> bind_service(const std::string& bind_text, const http::Router& router) {
  http::ServerOptions options;
  options.body_limit = sync::kMaxBodyBytes;
  options.shutdown_timeout = kDrainDeadline;
  options.logger = log::get("http");
  auto listening = http::listen_on(bind_text, router, std::move(options));
  if (!listening)
    return core::fail(core::Error(std::move(listening.error())).context("could not bind " + bind_text));
  if (!http::is_loopback(listening->address)) {
    logger()->warn(
        "local API bound to non-loopback address {}; any host that can reach it and holds the token "
        "can use it",
        listening->server.local_address());
  }
  return std::move(listening->server);
}

// Ends the stop on the first interrupt or termination signal; later ones change nothing.
void wait_for_shutdown(asio::signal_set& signals, http::Server& server) {
  signals.async_wait([&signals, &server](const boost::system::error_code& ec, int) {
    if (ec == asio::error::operation_aborted) return;
    logger()->info("shutdown signal received");
    server.stop();
    wait_for_shutdown(signals, server);
  });
}

// The start-up sequence, then serving until the stop. Returns the exit status.
int run_service(int argc, char** argv) {
  log::init(kDefaultLogFilter);

  auto parsed = parse_args(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    (exit->status == 0 ? std::cout : std::cerr) << exit->text << std::flush;
    return exit->status;
  }
  const auto args = std::get<Args>(std::move(parsed));

  auto report = [](const core::Error& error) {
    std::cerr << error.report() << std::endl;
    return kStartupFailed;
  };

  auto home = home::home_dir();
  if (!home) return report(home.error());
  // Before anything reads or writes the home: a second service on it stops here, touching nothing,
  // whatever port it was given.
  if (auto made = home::ensure_home_dir(*home); !made)
    return report(core::Error(made.error()).context("could not initialise local state"));
  auto lock = HomeLock::take(*home);
  if (!lock) return report(lock.error());

  auto state = local::LocalState::create(*home, centre_client::network_centres(std::string(kUserAgent)));
  if (!state) return report(core::Error(state.error()).context("could not initialise local state"));

  auto router = local::build_router(*state);
  if (!router) {
    std::cerr << "service token must exist before the router is built: " << router.error().joined()
              << std::endl;
    return kFatal;
  }

  auto server = bind_service(args.bind, *router);
  if (!server) return report(server.error());
  const auto addr = server->local_address();
  if (server->port() == 0)
    return report(core::Error("the listening socket has no address").context("no local address"));

  // The home is this service's alone (the lock): what the last one left running is ended now.
  if (auto ended = local::end_interrupted_tasks(*home); !ended) {
    logger()->warn("could not end the agent tasks of the last run err={}",
                   core::debug_quoted(ended.error().joined()));
  } else if (*ended > 0) {
    logger()->info("agent tasks of the last run ended count={}", *ended);
  }

  // A stop that was on when the last run ended holds from the first request on; one that cannot be read
  // holds until the centre answers.
  if (auto kept = local::restore_kept_stop(*state); !kept)
    logger()->warn("could not read the saved emergency stop; stopped until the centre answers err={}",
                   core::debug_quoted(kept.error().joined()));

  auto wake = local::start_wake_adapter(*state);
  if (!wake) return report(core::Error(wake.error()).context("could not configure wake adapter"));

  auto& io = server->context();
  // Every call to the centre runs beside the loops, where its kept connections are.
  state->kept_centre->run_on(io.get_executor());
  // Signals are taken over before the start-up lines go out, so a stop sent on reading them is caught.
  asio::signal_set signals(io);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (!ec) signals.add(SIGTERM, ec);
  asio::co_spawn(io, local::pause_timer_loop(*state), asio::detached);
  asio::co_spawn(io, local::sync_loop(*state, args.sync_interval_secs), asio::detached);
  if (!args.no_watch) asio::co_spawn(io, local::watch_loop(*state), asio::detached);

  logger()->info("Kiv local service ready addr={} home={}", addr, home->string());
  std::cout << "Kiv local service listening on http://" << addr << "\n"
            << "Local API token is stored in " << home::service_token_path(*home).string() << "\n"
            << "Set KIV_LOCAL_URL and KIV_LOCAL_TOKEN in the desktop app environment." << std::endl;

  if (ec) {
    // Without the interrupt there is nothing to wait for: stop at once.
    logger()->info("shutdown signal received");
    server->stop();
  } else {
    wait_for_shutdown(signals, *server);
  }
  server->run();
  // The capture program goes with its adapter: no microphone stays open past the service.
  wake->stop();
  // The replica's workers finish what they were handed while the runtime they answer to still exists.
  state->replica->stop();
  // No OpenCode outlives the service: its process groups are killed and its containers removed.
  agents::stop_all_runs();
  return 0;
}

}  // namespace

}  // namespace kiv::service

int main(int argc, char** argv) {
  return kiv::service::run_service(argc, argv);
}
