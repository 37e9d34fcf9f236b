/*
 * Derives the pool and thread limits from the configuration and assembles the shared state that
 * handlers copy.
 */
#include "server/state.hpp"

#include <algorithm>

namespace kiv::server {

pg::PoolOptions centre_pool_options(const CentreConfig& config) {
  pg::PoolOptions options;
  options.max_connections = std::max<std::uint32_t>(1, config.db_max_connections);
  options.acquire_timeout = std::chrono::seconds(10);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.test_before_acquire = true;
  return options;
}

std::size_t database_threads(const pg::PoolOptions& options) {
  // One thread per connection within the bounds: 10 connections give 10 threads, 100 give 64, 0
  // gives 1.
  return std::clamp<std::size_t>(options.max_connections, 1, kMaxDatabaseThreads);
}

CentreState make_centre_state(pg::Pool pool, pg::Executor& db, CentreConfig config) {
  auto live = LiveChannel::create(kLiveChannelCapacity, kLiveChannelBytes, live_update_bytes);
  CentreState state{std::move(pool), &db, nullptr, std::move(live), nullptr, core::now_utc()};
  // Must come before the next line, which moves config away.
  state.voice = choose_voice_gateway(config);
  state.config = std::make_shared<const CentreConfig>(std::move(config));
  return state;
}

}  // namespace kiv::server
