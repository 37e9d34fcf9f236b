#pragma once
// A centre served in-process on a free loopback port over a database of the test's own, as kiv-server
// sets it up (schema, pool, executor, state, router), so that tests reach its state directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "http/server.hpp"
#include "pg/executor.hpp"
#include "pg/listener.hpp"
#include "server/config.hpp"
#include "server/live_listener.hpp"
#include "server/state.hpp"
#include "testing/centre_db.hpp"

namespace kiv::testing {

class InProcessCentreTest : public CentreDbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Changes the centre's configuration before it starts (its database_url is the test's).
  virtual void configure(server::CentreConfig& config) { (void)config; }
  // Changes the centre's state before it serves (its test hooks).
  virtual void configure_state(server::CentreState& state) { (void)state; }
  // The settings of the centre's listener of live notices.
  virtual pg::ListenerOptions listener_options() { return {}; }

  std::unique_ptr<pg::Executor> executor;
  std::optional<server::CentreState> state;
  std::unique_ptr<server::LiveListener> live;
  std::optional<http::Server> centre;  // stopping it ends the runner
  std::thread runner;
  std::uint16_t port = 0;
};

}  // namespace kiv::testing
