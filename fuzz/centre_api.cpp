// The centre's HTTP API fed raw bytes: its real router and handlers over a PostgreSQL database of the
// process's own (KIV_FUZZ_DATABASE_URL names a server to make it in; without it a throwaway server is
// started), served on a loopback port. One device of the owner holds a live session: "{token}" in an
// input stands for its session token, "{enrol}" for the enrolment token. The server must answer in
// HTTP/1.x, close the connection and log no failure, and only the routes open to anyone (health,
// meta, challenge, verify) answer 2xx to a request that carries neither token.

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <thread>

#include "fuzz/check.hpp"
#include "fuzz/loopback.hpp"
#include "http/server.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/token.hpp"
#include "kiv-store/schema.hpp"
#include "kiv-sync/protocol.hpp"
#include "server/routes/router.hpp"
#include "server/state.hpp"

namespace {

using namespace kiv;

constexpr std::string_view kTokenMark = "{token}";
constexpr std::string_view kEnrolMark = "{enrol}";
constexpr std::string_view kEnrolmentToken = "fuzz-enrolment-token-0123";

struct Harness {
  std::string pg_dir;      // of the throwaway server, when this process started one
  std::string server_url;  // the server's database "kiv"
  std::string database;    // this process's own database
  std::string url;
  std::string token;
  std::string device_id;
  std::shared_ptr<fuzz::FaultSink> sink = std::make_shared<fuzz::FaultSink>();
  std::unique_ptr<pg::Executor> executor;
  std::optional<server::CentreState> state;
  std::unique_ptr<http::Server> server;
  std::thread thread;
  std::uint16_t port = 0;
};

Harness* harness = nullptr;

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void exec(const std::string& url, const std::string& sql) {
  pqxx::connection c(url);
  pqxx::nontransaction tx(c);
  tx.exec(sql);
}

// The session of the device, live and trusted again (a request may have logged it out or revoked it).
void renew_session() {
  const auto hash = identity::hash_session_token(harness->token);
  std::string hex;
  for (auto b : hash) hex += fmt::format("{:02x}", b);
  exec(harness->url, fmt::format("UPDATE devices SET status = 'trusted', revoked_at = NULL WHERE id = '{}'; "
                                 "DELETE FROM device_sessions WHERE device_id = '{}'; "
                                 "INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES "
                                 "('{}', '{}', decode('{}', 'hex'), now() + interval '1 day')",
                                 harness->device_id, harness->device_id, core::new_id().to_string(),
                                 harness->device_id, hex));
}

void stop_server() {
  harness->server->stop();
  harness->thread.join();
  // The database threads are joined before the server's runtime, which they resume, goes.
  harness->state.reset();
  harness->executor.reset();
  harness->server.reset();
  try {
    exec(harness->server_url, "DROP DATABASE IF EXISTS " + harness->database + " WITH (FORCE)");
  } catch (const std::exception&) {
  }
  if (!harness->pg_dir.empty()) {
    run_capture(std::string(KIV_PG_SCRIPT) + " stop " + harness->pg_dir + " >/dev/null 2>&1");
    std::error_code ignored;
    std::filesystem::remove_all(harness->pg_dir, ignored);
  }
}

void start_server() {
  harness = new Harness;  // lives until the process ends
  if (const char* url = std::getenv("KIV_FUZZ_DATABASE_URL"); url && *url) {
    harness->server_url = url;
  } else {
    char pattern[] = "/tmp/kiv-fuzz-pg-XXXXXX";
    if (!::mkdtemp(pattern)) fuzz::fail("could not make a directory for PostgreSQL");
    harness->pg_dir = pattern;
    harness->server_url = run_capture(std::string(KIV_PG_SCRIPT) + " start --throwaway " + harness->pg_dir);
    if (harness->server_url.empty()) fuzz::fail("could not start PostgreSQL");
  }
  harness->database = fmt::format("fuzz_{}_{}", ::getpid(), core::new_id().to_string().substr(0, 8));
  const auto slash = harness->server_url.rfind('/');
  harness->url = harness->server_url.substr(0, slash + 1) + harness->database;
  try {
    exec(harness->server_url, "CREATE DATABASE " + harness->database);
    pqxx::connection c(harness->url);
    if (!store::apply_migrations(c)) fuzz::fail("could not migrate the database");
    const std::string owner = core::new_id().to_string();
    harness->device_id = core::new_id().to_string();
    harness->token = "fuzz-session-" + core::new_id().to_string();
    exec(harness->url,
         fmt::format("INSERT INTO users (id, display_name, is_owner) VALUES ('{}', 'Ada', true); "
                     "INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) "
                     "VALUES ('{}', '{}', 'laptop', 'linux', decode(repeat('01', 32), 'hex'), "
                     "'sha256:01')",
                     owner, harness->device_id, owner));
    renew_session();
  } catch (const std::exception& e) {
    fuzz::fail("could not prepare the database", e.what());
  }

  server::CentreConfig config;
  config.database_url = harness->url;
  config.enrollment_token = std::string(kEnrolmentToken);
  config.owner_name = "Ada";
  config.db_max_connections = 4;
  auto pool = pg::Pool::open(harness->url, server::centre_pool_options(config));
  if (!pool) fuzz::fail("could not open the pool", pool.error().joined());
  harness->executor = std::make_unique<pg::Executor>(*pool);
  harness->state.emplace(server::make_centre_state(std::move(*pool), *harness->executor, config));

  http::ServerOptions options;
  options.threads = 2;
  options.body_limit = sync::kMaxBodyBytes;
  options.header_limit = 64 * 1024;
  options.idle_timeout = std::chrono::seconds(2);
  options.io_timeout = std::chrono::seconds(2);
  options.shutdown_timeout = std::chrono::seconds(1);
  options.logger = std::make_shared<spdlog::logger>("fuzz-centre", harness->sink);
  options.logger->set_level(spdlog::level::warn);
  auto bound = http::Server::bind(server::build_centre_router(*harness->state), options);
  if (!bound) fuzz::fail("could not start the server", bound.error());
  harness->port = bound->port();
  harness->server = std::make_unique<http::Server>(std::move(*bound));
  harness->thread = std::thread([] { harness->server->run(); });
  std::atexit(stop_server);
}

// Replaces every `mark` in `text` by `value`; true when there was one.
bool substitute(std::string& text, std::string_view mark, std::string_view value) {
  bool found = false;
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
    found = true;
  }
  return found;
}

// The path of the first request line ("GET /health?x HTTP/1.1" gives "/health").
std::string_view first_path(std::string_view bytes) {
  const auto space = bytes.find(' ');
  if (space == std::string_view::npos) return {};
  auto target = bytes.substr(space + 1);
  target = target.substr(0, std::min(target.find(' '), target.find("\r\n")));
  return target.substr(0, target.find('?'));
}

bool mentions(std::string_view bytes, std::string_view word) {
  return std::search(bytes.begin(), bytes.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != bytes.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  std::string request(input);
  const bool with_token = substitute(request, kTokenMark, harness->token);
  const bool with_enrolment = substitute(request, kEnrolMark, kEnrolmentToken);

  const int faults_before = harness->sink->faults.load();
  const std::string reply = fuzz::exchange(harness->port, request);
  fuzz::check(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "),
              "a reply that is not HTTP/1.x", input, reply.substr(0, 200));
  fuzz::check(harness->sink->faults.load() == faults_before, "the server logged a failure", input);
  const unsigned status = fuzz::first_status(reply);
  if (!with_token && !with_enrolment && status >= 200 && status < 300) {
    const auto path = first_path(request);
    fuzz::check(
        path == "/health" || path == "/v1/meta" || path == "/v1/auth/challenge" || path == "/v1/auth/verify",
        "a request without a token was served", input, reply.substr(0, 200));
  }
  if (mentions(input, "logout") || mentions(input, "revoke")) {
    try {
      renew_session();
    } catch (const std::exception& e) {
      fuzz::fail("could not renew the session", e.what());
    }
  }
  return 0;
}
