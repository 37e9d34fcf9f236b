/*
 * Brings up a centre inside the benchmark process and plays the client that enrols devices and
 * logs them in over HTTP. start() fills one heap-allocated Impl step by step, from connection pool
 * to server thread, and turns the first failure into error text. The host it returns answers from
 * that Impl, and enrol() sends back the enrolment secret start() put in the centre's
 * configuration. Logging in needs an enrolled id and its key, so enrol_logged_in() calls enrol()
 * before it drives the log_in() coroutine. Both exchanges read their replies through member().
 */
#include "centre_host.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <optional>
#include <pqxx/pqxx>
#include <thread>

#include "bench_support.hpp"
#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/signing.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/schema.hpp"
#include "log/log.hpp"
#include "pg/executor.hpp"
#include "pg/pool.hpp"
#include "server/allocator.hpp"
#include "server/config.hpp"
#include "server/live_listener.hpp"
#include "server/serve.hpp"
#include "server/state.hpp"
#include "testing/blocking_fetch.hpp"

namespace kiv::bench {

namespace {

// Takes any container with data() and size(); the cast reads size() as a byte count, so the
// elements must be one byte wide.
std::string bytes_text(const auto& bytes) {
  return core::encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

http::ClientRequest json_post(const std::string& url, std::string body) {
  http::ClientRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.add("Content-Type", "application/json");
  req.body = std::move(body);
  return req;
}

// The member `name` of a JSON reply, or why there is none.
std::expected<std::string, std::string> member(const http::ClientResponse& reply, const char* what,
                                               std::initializer_list<const char*> path) {
  if (reply.status != 200)
    return std::unexpected(fmt::format("{} answered {}: {}", what, reply.status, reply.body));
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object, so the loop below reports the first key as missing.
  auto v = json::Value::parse(reply.body, nullptr, false);
  // Walks down by pointer without copying: {"device", "id"} moves from the root to its "device"
  // object, then to the text under "id". Each key is checked first because operator[] on a const
  // value must not be given an absent key.
  const json::Value* at = &v;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key))
      return std::unexpected(fmt::format("{} reply lacks {}", what, key));
    at = &(*at)[key];
  }
  if (!at->is_string()) return std::unexpected(fmt::format("{} reply has no text where expected", what));
  return at->get<std::string>();
}

}  // namespace

// Stays at one heap address while its unique_ptr changes hands, so the server thread can keep a
// raw pointer to it. Members are filled in stages, and the destructor has to cope with whichever
// are still empty when start() gives up early.
struct CentreHost::Impl {
  std::string owner_id;
  std::string enrollment_token;
  std::unique_ptr<pg::Executor> executor;
  std::optional<server::CentreState> state;
  std::unique_ptr<server::LiveListener> live;
  std::optional<http::Server> server;
  std::thread runner;
  std::uint16_t port = 0;
  unsigned db_connections = 0;
  bool probe = true;

  ~Impl() {
    if (server) {
      // run() is executing on the runner thread, so it is told to stop and joined before anything
      // it may use is torn down. Destroying a thread that is still joinable would end the process.
      server->stop();
      if (runner.joinable()) runner.join();
    }
    // The executor goes before the server, whose runtime its threads resume.
    live.reset();
    // The state was built over *executor, so it goes while the executor still exists.
    state.reset();
    executor.reset();
    server.reset();
  }
};

CentreHost::CentreHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can only delete Impl where the type is complete, and the header
// merely declares it.
CentreHost::~CentreHost() = default;

HostOptions host_options_from_env() {
  HostOptions options;
  options.db_connections = env_count("KIV_BENCH_DB_CONNECTIONS", 0);
  const char* probe = std::getenv("KIV_BENCH_POOL_PROBE");
  // Only the exact text "0" turns the check off; unset, empty or "false" leaves it on. The null
  // test comes first because a string_view cannot be built from a null pointer.
  options.probe_connections = probe == nullptr || std::string_view(probe) != "0";
  return options;
}

std::expected<std::unique_ptr<CentreHost>, std::string> CentreHost::start(const std::string& database_url,
                                                                          HostOptions options) {
  // The allocator's limits as kiv-server's main sets them.
  server::keep_freed_memory();
  // Request tracing and the centre's own info lines stay out of the figures.
  log::set_filter("warn");
  auto impl = std::make_unique<Impl>();
  server::CentreConfig config;
  config.database_url = database_url;
  config.owner_name = "Bench owner";
  // A fresh enrolment secret for this run only.
  impl->enrollment_token = core::new_id().to_string() + core::new_id().to_string();
  config.enrollment_token = impl->enrollment_token;
  if (options.db_connections != 0) config.db_max_connections = options.db_connections;
  // Read back after the override, so db_connections() reports the configured size even when the
  // option was 0.
  impl->db_connections = config.db_max_connections;
  impl->probe = options.probe_connections;

  auto pool_options = server::centre_pool_options(config);
  // Set after the centre's own pool options are computed, so the benchmark's choice wins.
  pool_options.test_before_acquire = options.probe_connections;
  auto pool = pg::Pool::open(database_url, pool_options);
  if (!pool) return std::unexpected("could not connect to PostgreSQL: " + pool.error().joined());
  if (auto applied = store::apply_migrations(*pool); !applied) return std::unexpected("migrations failed");
  {
    // The inner scope ends the use of this connection before the pool is moved into the state
    // below.
    auto conn = pool->acquire();
    if (!conn) return std::unexpected("no database connection: " + conn.error().joined());
    auto owner = pg::with_transaction(
        **conn, [&](pqxx::dbtransaction& tx) { return store::ensure_owner_user(tx, config.owner_name); });
    if (!owner) return std::unexpected("could not create the owner account");
    impl->owner_id = owner->id.to_string();
  }
  // Must precede the next statement, which moves the pool away; both the executor and its thread
  // count are taken from it here.
  impl->executor = std::make_unique<pg::Executor>(*pool, server::database_threads(pool->options()));
  impl->state.emplace(server::make_centre_state(std::move(*pool), *impl->executor, std::move(config)));
  // The listener and the server are handed the state where it sits inside Impl, so it must be in
  // its final place by now.
  auto live = server::LiveListener::start(*impl->state, database_url);
  if (!live) return std::unexpected(live.error().joined());
  impl->live = std::move(*live);
  auto bound = server::bind_centre("127.0.0.1:0", *impl->state);
  if (!bound) return std::unexpected(bound.error().joined());
  impl->server.emplace(std::move(*bound));
  // Binding to port 0 left the choice to the system, so the actual number is read back for
  // base_url().
  impl->port = impl->server->port();
  // Captures the bare pointer because impl itself is moved into the host on the next line; the
  // object it points to does not move, and the destructor joins this thread before freeing it.
  impl->runner = std::thread([raw = impl.get()] { raw->server->run(); });
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<CentreHost>(new CentreHost(std::move(impl)));
}

std::uint16_t CentreHost::port() const {
  return impl_->port;
}
std::string CentreHost::base_url() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}
const std::string& CentreHost::owner_id() const {
  return impl_->owner_id;
}
unsigned CentreHost::db_connections() const {
  return impl_->db_connections;
}
bool CentreHost::probes_connections() const {
  return impl_->probe;
}

std::expected<BenchDevice, std::string> CentreHost::enrol(const std::string& name) const {
  auto key = identity::generate_signing_key();
  if (!key) return std::unexpected(key.error().message());
  BenchDevice device;
  // Shared ownership lets a login coroutine hold the key independently of the BenchDevice it came
  // from.
  device.key = std::make_shared<const identity::SigningKey>(std::move(*key));
  // Only the public half is sent; the signing key stays in the device.
  json::Value body{
      {"name", name}, {"platform", "linux"}, {"public_key", bytes_text(identity::public_key(*device.key))}};
  auto req = json_post(base_url() + "/v1/devices/enroll", body.dump());
  req.headers.add("x-kiv-enrollment-token", impl_->enrollment_token);
  auto client = http::Client::create();
  if (!client) return std::unexpected(client.error());
  auto reply = kiv::testing::fetch_blocking(*client, std::move(req));
  if (!reply) return std::unexpected("enrolment failed: " + reply.error().message);
  auto id = member(*reply, "enrolment", {"device", "id"});
  if (!id) return std::unexpected(id.error());
  device.id = std::move(*id);
  return device;
}

std::expected<BenchDevice, std::string> CentreHost::enrol_logged_in(const std::string& name) const {
  auto device = enrol(name);
  if (!device) return device;
  auto client = http::Client::create();
  if (!client) return std::unexpected(client.error());
  boost::asio::io_context io;
  // The outer optional tells "never finished" from "finished with an error". Detached completion
  // drops an exception thrown by the coroutine, so that case also leaves it empty.
  std::optional<std::expected<std::string, std::string>> token;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        token.emplace(co_await log_in(*client, base_url(), device->id, device->key));
      },
      boost::asio::detached);
  // Runs the login on the calling thread and returns once no work is left, so the locals the
  // lambda captured by reference outlive it.
  io.run();
  if (!token || !*token) return std::unexpected(token ? token->error() : std::string("login did not finish"));
  device->token = std::move(**token);
  return device;
}

// Parameters are taken by value because the coroutine may be resumed after the caller's arguments
// are gone. The key must not be null, as it is dereferenced without a test.
boost::asio::awaitable<std::expected<std::string, std::string>> log_in(
    http::Client client, std::string base_url, std::string device_id,
    std::shared_ptr<const identity::SigningKey> key) {
  json::Value ask{{"device_id", device_id}};
  auto challenge_req = json_post(base_url + "/v1/auth/challenge", ask.dump());
  auto challenge = co_await client.fetch(std::move(challenge_req));
  // Covers a request that got no reply; a reply with a status other than 200 is caught by member()
  // instead.
  if (!challenge) co_return std::unexpected("challenge request failed: " + challenge.error().message);
  auto challenge_id = member(*challenge, "challenge", {"challenge_id"});
  auto text = member(*challenge, "challenge", {"challenge"});
  if (!challenge_id) co_return std::unexpected(challenge_id.error());
  if (!text) co_return std::unexpected(text.error());
  auto bytes = core::decode_base64(*text);
  auto id = core::parse_uuid(device_id);
  if (!bytes || !id) co_return std::unexpected("challenge or device id does not read");
  // Signs the decoded challenge bytes together with the parsed id, not the base64 and UUID texts
  // that travelled in the JSON.
  auto signature = identity::sign_challenge(*key, *id, *bytes);
  json::Value answer{{"challenge_id", *challenge_id}, {"signature", bytes_text(signature)}};
  auto verify_req = json_post(base_url + "/v1/auth/verify", answer.dump());
  auto verified = co_await client.fetch(std::move(verify_req));
  if (!verified) co_return std::unexpected("verify request failed: " + verified.error().message);
  co_return member(*verified, "verify", {"session_token"});
}

}  // namespace kiv::bench
