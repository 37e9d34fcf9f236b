#pragma once
// The dashboard host on a runtime of the test's own, with the fake window (the test's thread is the
// UI thread), the fake local service and a recorder in place of the sound library.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/context.hpp"
#include "desktop/local_client.hpp"
#include "desktop/runtime.hpp"
#include "fake_service.hpp"
#include "fake_window.hpp"
#include "records.hpp"
#include "testing/child_process.hpp"
#include "testing/run.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::desktop::test {

using testing::ChildProcess;
using testing::read_file;
using testing::run;
using testing::TempDir;

// What the host asked of the sound library: process-wide, as the library is.
struct CueRecord {
  std::vector<sounds::SoundCue> played;
  std::vector<std::uint8_t> volumes;
};
CueRecord recorded_cues();
void clear_recorded_cues();
CueSink recording_cues();

inline LocalClient client_for(const std::string& url, std::string token = "secret-token") {
  return LocalClient{{url, std::move(token), *make_http_client()}};
}

// Every route of a snapshot answered with its part; the messages under each listed conversation.
void serve_snapshot(FakeService& service, const DashboardSnapshot& s);

class HostTest : public ::testing::Test {
 protected:
  HostTest();

  // A context whose requests go to `url`.
  DashboardContext context_for(const std::string& url);
  // Runs posted closures until `done` holds.
  bool settle(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return window.pump_until(done, timeout);
  }
  // Waits (pumping the window) until the service has seen `n` requests of `method` on `prefix`.
  bool seen(std::size_t n, const std::string& method, const std::string& prefix) {
    return settle([&] { return service.count(method, prefix) >= n; });
  }
  // Pumps for a short while in which nothing more is expected to happen.
  void quiet(std::chrono::milliseconds time = std::chrono::milliseconds(300)) { window.pump_for(time); }

  FakeService service;
  FakeWindow window;
  std::unique_ptr<Runtime> runtime;
  DashboardContext ctx;
};

}  // namespace kiv::desktop::test
