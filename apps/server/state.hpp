#pragma once
// The state every handler receives a copy of: shared handles and plain values only, so a copy costs a
// few reference counts and needs no lock. Built once at start-up, never replaced.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "kiv-core/time.hpp"
#include "kiv-store/sync_engine.hpp"
#include "pg/executor.hpp"
#include "pg/pool.hpp"
#include "server/config.hpp"
#include "server/live.hpp"
#include "server/voice_gateway.hpp"

namespace kiv::server {

struct CentreState {
  pg::Pool pool;
  // Runs database work off the event threads. Owned by the program's entry (or a test), which keeps it
  // alive while the server runs and destroys it before the server's runtime.
  pg::Executor* db = nullptr;
  std::shared_ptr<const CentreConfig> config;
  std::shared_ptr<LiveChannel> live;
  std::shared_ptr<const VoiceGateway> voice;
  core::UtcTime started_at;
  // Tests only: awaited by a push once it has committed, before anything else is done with it.
  std::function<boost::asio::awaitable<void>()> push_committed;
  // The push, the pull and the live frames of the log, for the sync routes and the live channel, with
  // the engine's own limits.
  store::SyncEngine sync_engine;
};

// Pool settings of the centre: at most db_max_connections (at least 1) connections, none kept when
// idle, 10 s to get one (also bounding the first connect), 600 s idle and 1800 s lifetime limits,
// each connection checked before it is handed out.
pg::PoolOptions centre_pool_options(const CentreConfig& config);

// Threads of the executor: one per connection, at most kMaxDatabaseThreads.
inline constexpr std::size_t kMaxDatabaseThreads = 64;
std::size_t database_threads(const pg::PoolOptions& options);

// The state over an open pool and its executor: the configuration shared, the voice gateway chosen, the
// live channel created with 512 slots and no subscriber, started_at now.
CentreState make_centre_state(pg::Pool pool, pg::Executor& db, CentreConfig config);

}  // namespace kiv::server
