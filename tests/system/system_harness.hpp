#pragma once
// End-to-end harness: a real kiv-server on a database of the tests' PostgreSQL, devices enrolled and
// logged in through the centre's routes, and a real kiv-service per device on a home of its own.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/api.hpp"
#include "sqlite/connection.hpp"
#include "testing/centre_process.hpp"
#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"

namespace kiv::system::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Reply {
  unsigned status = 0;  // 0 when nothing came back
  std::string body;
  json::Value json;  // null when the body is not JSON
};

// One kiv-server on `database_url`. It can be stopped and started again on the same port and database,
// which is how the tests cut devices off from the centre.
class Centre {
 public:
  Centre(std::string database_url, fs::path work_dir);
  Centre(const Centre&) = delete;
  Centre& operator=(const Centre&) = delete;

  // Starts the program (on its earlier port after a stop); false when it did not come up.
  bool start();
  // Signals the program and waits for its end (SIGKILL when it does not end in time).
  void stop(int sig = SIGTERM);
  bool running() const { return process_ != nullptr; }
  // The exit status when the program has ended on its own (-1 for a signal); none while it runs.
  std::optional<int> ended() const;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;
  const std::string& database_url() const { return database_url_; }
  const std::string& enrollment_token() const { return enrollment_token_; }
  std::string output() const;

  // A request to the centre; `token` adds the bearer header, a non-empty `body` is sent as JSON.
  Reply call(std::string_view method, std::string_view target, const std::string& token = {},
             const std::string& body = {}) const;

 private:
  std::string database_url_;
  fs::path work_dir_;
  std::string enrollment_token_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::CentreProcess> process_;
  std::string earlier_output_;
};

struct DeviceOptions {
  bool watch = true;
  std::uint64_t sync_interval_secs = 1;
  std::vector<std::string> env;  // more of the service's environment ("NAME=value")
};

// A device: its home (identity.json, session.json, service-token) and its kiv-service.
class Device {
 public:
  // Enrols the device on `centre` and logs it in by a signed challenge; writes its home. The service is
  // not started yet.
  Device(Centre& centre, fs::path root, std::string name, DeviceOptions options = {});
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  // Enrols the same key on `centre` and logs in there, rewriting identity.json and session.json: the
  // device now belongs to that centre. Its service must be stopped.
  void move_to(Centre& centre);

  // Starts kiv-service on a free port; false when it did not print its listening line.
  bool start();
  // Sends `sig` and waits for the end; with SIGKILL the end is immediate.
  void stop(int sig = SIGTERM);
  bool running() const { return process_ != nullptr; }
  // The running service's process id.
  pid_t pid() const;
  // The options of the next start.
  DeviceOptions& options() { return options_; }

  const std::string& name() const { return name_; }
  const std::string& device_id() const { return device_id_; }
  const std::string& session_token() const { return session_token_; }
  const fs::path& home() const { return home_; }
  std::uint16_t port() const { return port_; }
  std::string service_log() const;

  // The local API with the service token; a non-empty body is sent as JSON.
  Reply call(std::string_view method, std::string_view target, const std::string& body = {}) const;
  Reply get(std::string_view target) const { return call("GET", target); }
  Reply post(std::string_view target, const json::Value& body) const {
    return call("POST", target, json::to_text(body));
  }

  // A fresh connection to the device's replica, for reading what the service wrote.
  sqlite::Connection replica() const;

 private:
  void enrol(Centre& centre);

  fs::path root_;
  fs::path home_;
  std::string name_;
  DeviceOptions options_;
  std::string secret_;  // the device key's secret text, as identity.json holds it
  std::string device_id_;
  std::string session_token_;
  std::string service_token_;
  std::uint16_t port_ = 0;
  int starts_ = 0;
  std::unique_ptr<testing::ServiceProcess> process_;
};

// Every row of `sql` as one text per row: the query's columns must be a single text expression
// (e.g. quote(a) || '|' || quote(b)).
std::vector<std::string> rows(sqlite::Connection& db, const std::string& sql);
std::int64_t scalar(sqlite::Connection& db, const std::string& sql);

// The same forms against PostgreSQL.
std::vector<std::string> pg_rows(const std::string& database_url, const std::string& sql);
std::int64_t pg_scalar(const std::string& database_url, const std::string& sql);

// Writes `count` events of `device_id` straight into the centre's log, as if it had pushed them: messages
// in 50 conversations, every tenth event an update of one of 50 memories ("bench.k0", "bench.k10" ...).
void seed_centre_log(const std::string& database_url, const std::string& device_id, int count);

// Queues `count` messages of one new conversation in the outbox of `home`'s replica, as the device's
// writes would while the centre is away ("queued message number 1" ...); their event ids in order.
std::vector<std::string> queue_messages(const fs::path& home, int count);

// Polls `done` every 50 ms until it holds or `timeout` has passed; the final answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s);

// Runs POST "/v1/sync" on every device until each has an empty outbox and a cursor at the centre's
// newest seq, twice in a row; false when that did not happen within `timeout`.
bool settle(const Centre& centre, const std::vector<Device*>& devices,
            std::chrono::milliseconds timeout = 30s);

// A seed for the random tests: KIV_SYSTEM_SEED when set, else one from the clock.
std::uint64_t test_seed();
// A count for the long variants: the environment variable `name` when set to a number, else `fallback`.
int env_count(const char* name, int fallback);

}  // namespace kiv::system::test
