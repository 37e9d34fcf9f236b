#pragma once
// A centre served in-process over a given PostgreSQL database, as the kiv-server program sets it up
// (migrations, owner account, pool, executor, HTTP on a free loopback port), with its devices enrolled
// and logged in through the HTTP routes.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "http/client.hpp"

namespace kiv::identity {
class SigningKey;
}

namespace kiv::bench {

struct BenchDevice {
  std::string id;
  std::shared_ptr<const identity::SigningKey> key;
  std::string token;  // of the last login; empty before
};

struct HostOptions {
  unsigned db_connections = 0;  // 0 keeps the centre's default pool size
  // The pool's round trip that checks each connection before handing it out, as the centre has it.
  bool probe_connections = true;
};

// HostOptions from the environment: KIV_BENCH_DB_CONNECTIONS, and KIV_BENCH_POOL_PROBE=0 to drop the check.
HostOptions host_options_from_env();

class CentreHost {
 public:
  static std::expected<std::unique_ptr<CentreHost>, std::string> start(const std::string& database_url,
                                                                       HostOptions options);
  ~CentreHost();
  CentreHost(const CentreHost&) = delete;
  CentreHost& operator=(const CentreHost&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:{port}"
  const std::string& owner_id() const;
  unsigned db_connections() const;
  bool probes_connections() const;

  // A fresh key enrolled as a new trusted device (blocking).
  std::expected<BenchDevice, std::string> enrol(const std::string& name) const;
  // enrol() and one login, the token kept in the device.
  std::expected<BenchDevice, std::string> enrol_logged_in(const std::string& name) const;

  struct Impl;

 private:
  explicit CentreHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One login: POST /v1/auth/challenge, the signature, POST /v1/auth/verify; the session token.
boost::asio::awaitable<std::expected<std::string, std::string>> log_in(
    http::Client client, std::string base_url, std::string device_id,
    std::shared_ptr<const identity::SigningKey> key);

}  // namespace kiv::bench
