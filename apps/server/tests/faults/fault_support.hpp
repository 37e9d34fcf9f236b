#pragma once
// Helpers of the fault tests: a PostgreSQL server of the test's own that can be stopped and started
// again on the same port, enrolled and logged-in devices, and pushes and pulls over real HTTP.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/centre_process.hpp"
#include "testing/throwaway.hpp"

namespace kiv::server::test {

using testing::CentreProcess;
using testing::Env;

// A throwaway PostgreSQL server in a temporary directory, removed when the object goes.
class OwnPostgres {
 public:
  OwnPostgres();
  OwnPostgres(const OwnPostgres&) = delete;
  OwnPostgres& operator=(const OwnPostgres&) = delete;

  // Empty when the server could not be started; problem() says why.
  const std::string& url() const { return server_ ? server_->url() : none_; }
  const std::string& problem() const { return problem_; }
  // Stops the server (fast shutdown: open connections are cut) and starts it again on its port.
  bool stop() { return server_->stop(); }
  bool start() { return server_->start_again(); }

 private:
  std::unique_ptr<testing::ThrowawayServer> server_;
  std::string problem_;
  std::string none_;
};

struct Reply {
  unsigned status = 0;  // 0 when no answer came
  std::string body;
  std::string content_type;
};

Reply post(std::uint16_t port, const std::string& target, const std::string& body,
           const std::string& token = {}, std::vector<std::pair<std::string, std::string>> headers = {});
Reply get(std::uint16_t port, const std::string& target, const std::string& token = {});

inline constexpr const char* kEnrolmentToken = "fault-tests-enrolment-token";

// The environment of a centre over `database_url` on a free loopback port.
Env centre_env(const std::string& database_url, Env changes = {});
// A positive whole number from the environment variable `name`, else `fallback`.
std::size_t env_count(const char* name, std::size_t fallback);

// Enrols a new device and logs it in; the session token and the device id, or empty on failure.
struct DeviceLogin {
  std::string id;
  std::string token;
  std::string problem;
};
DeviceLogin enrol_and_log_in(std::uint16_t port, const std::string& name);

// The events a device records: `count` task events with fresh ids.
std::vector<std::string> fresh_event_ids(std::size_t count);
// A push body of the events with these ids.
std::string push_body(const std::vector<std::string>& ids, std::size_t from, std::size_t to);

// One event of a pull, as the checks need it.
struct PulledEvent {
  std::int64_t seq = 0;
  std::string device_id;
  std::string event_id;
};
// Pulls the whole log from the start in pages of `limit`; none when a page failed.
std::optional<std::vector<PulledEvent>> pull_all(std::uint16_t port, const std::string& token,
                                                 unsigned limit = 1000, std::string* problem = nullptr);

// Seconds since `start`, for the figures printed by the tests.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace kiv::server::test
