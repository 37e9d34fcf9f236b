// kiv-server, the centre: configuration from the environment only, PostgreSQL, migrations, the owner
// account, then HTTP until SIGINT or SIGTERM.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <optional>
#include <pqxx/pqxx>

#include "kiv-core/error.hpp"
#include "kiv-core/text.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/schema.hpp"
#include "log/log.hpp"
#include "pg/executor.hpp"
#include "pg/pool.hpp"
#include "server/allocator.hpp"
#include "server/config.hpp"
#include "server/housekeeping.hpp"
#include "server/live_listener.hpp"
#include "server/serve.hpp"
#include "server/state.hpp"

// libpqxx 6.4 loses a libpq result when a query meets a broken connection (a database that went away);
// the leak is the library's. Read only by LeakSanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpqxx\n";
}

namespace kiv::server {

namespace {

// The centre's own targets at info, request tracing and the database client at warn.
constexpr std::string_view kDefaultLogFilter =
    "kiv-server=info,kiv_store=info,kiv_sync=info,http=warn,pg=warn";

core::Error database_error(const pg::Error& e) {
  return store::StoreError::from_database(e).to_error();
}

core::Result<store::UserRow> ensure_owner(pg::Pool& pool, const std::string& name) {
  auto conn = pool.acquire();
  if (!conn) return core::fail(database_error(conn.error()));
  auto owner = pg::with_transaction(
      **conn, [&](pqxx::dbtransaction& tx) { return store::ensure_owner_user(tx, name); });
  if (!owner) return core::fail(owner.error().to_error());
  return std::move(*owner);
}

core::Status run_centre() {
  auto log = kiv::log::get("kiv-server");

  auto config = read_config(process_env, [&](std::string_view warning) { log->warn("{}", warning); });
  if (!config) return core::fail(std::move(config.error()));
  // Before anything opens: the development token and short tokens serve this machine alone.
  if (auto reach = check_bind_reach(*config); !reach) return core::fail(std::move(reach.error()));
  const auto started = std::chrono::steady_clock::now();

  // libpq would take an empty text for "the local defaults"; the centre connects only where told to.
  if (core::is_blank(config->database_url)) {
    return core::fail(core::Error("DATABASE_URL is empty").context("could not connect to PostgreSQL"));
  }
  auto pool = pg::Pool::open(config->database_url, centre_pool_options(*config));
  if (!pool) return core::fail(database_error(pool.error()).context("could not connect to PostgreSQL"));

  if (auto applied = store::apply_migrations(*pool); !applied) return core::fail(applied.error().to_error());

  auto owner = ensure_owner(*pool, config->owner_name);
  if (!owner) return core::fail(std::move(owner.error()).context("could not initialise the owner account"));
  log->info("Kiv centre ready owner={} name={}", owner->id.to_string(),
            core::debug_quoted(owner->display_name));

  // The executor is destroyed before the server, whose runtime its database threads resume.
  std::optional<http::Server> server;
  pg::Executor db(*pool, database_threads(pool->options()));
  const bool insecure = config->allow_insecure_defaults;
  const std::string bind_text = config->bind;
  CentreState state = make_centre_state(*pool, db, std::move(*config));
  auto live = LiveListener::start(state, state.config->database_url);
  if (!live) return core::fail(std::move(live.error()));

  Housekeeping housekeeping(*pool);

  auto bound = bind_centre(bind_text, state);
  if (!bound) return core::fail(std::move(bound.error()));
  server.emplace(std::move(*bound));
  // Signals are taken over before "listening" goes out, so a stop sent on reading it is caught.
  boost::asio::signal_set signals(server->context(), SIGINT, SIGTERM);
  log->info("listening addr={} insecure_defaults={}", server->local_address(), insecure);

  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    log->info("shutdown signal received");
    server->stop();
  });
  server->run();

  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  log->info("Kiv centre stopped uptime_seconds={}", uptime.count());
  return {};
}

}  // namespace

}  // namespace kiv::server

int main() {
  kiv::server::keep_freed_memory();
  kiv::log::init(kiv::server::kDefaultLogFilter);
  auto result = kiv::server::run_centre();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().report().c_str());
    return 1;
  }
  return 0;
}
