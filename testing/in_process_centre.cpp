/*
 * Brings a centre up in layers, each built on the one before: pool, executor, state, notice
 * listener, bound server, and last the thread that runs it. Teardown ends that thread first and
 * then takes the layers down.
 */
#include "testing/in_process_centre.hpp"

#include "pg/pool.hpp"
#include "server/serve.hpp"

namespace kiv::testing {

void InProcessCentreTest::SetUp() {
  CentreDbTest::SetUp();
  // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be looked
  // for here.
  if (IsSkipped() || HasFatalFailure()) return;
  auto pool =
      pg::Pool::open(url, pg::PoolOptions{.max_connections = 8, .acquire_timeout = std::chrono::seconds(5)});
  ASSERT_TRUE(pool) << pool.error().joined();
  executor = std::make_unique<pg::Executor>(*pool);
  server::CentreConfig config;
  config.database_url = url;
  configure(config);
  state.emplace(server::make_centre_state(std::move(*pool), *executor, config));
  configure_state(*state);
  auto listening = server::LiveListener::start(*state, url, listener_options());
  ASSERT_TRUE(listening) << listening.error().joined();
  live = std::move(*listening);
  auto bound = server::bind_centre("127.0.0.1:0", *state);
  ASSERT_TRUE(bound) << bound.error().joined();
  centre.emplace(std::move(*bound));
  // Port 0 in the bind address lets the system choose, so the real port is known only now.
  port = centre->port();
  runner = std::thread([this] { centre->run(); });
}

void InProcessCentreTest::TearDown() {
  // An early return from SetUp leaves this empty and the runner unstarted, and joining an
  // unstarted thread would throw.
  if (centre) {
    centre->stop();
    runner.join();
  }
  // The database threads hold the server's runtime until they have handed their last result back:
  // they are joined before that runtime goes.
  live.reset();
  state.reset();
  executor.reset();
  centre.reset();
  CentreDbTest::TearDown();
}

}  // namespace kiv::testing
