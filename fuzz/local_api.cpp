// The device service's local API fed raw bytes: its real router over a fresh home directory (SQLite
// replica, service token, no centre), served on a loopback port. "{token}" in an input stands for
// the service token. The server must answer in HTTP/1.x, close the connection and log no failure,
// and a request that does not carry the token gets no 2xx answer except from GET /health.
// Inputs that name the routes which act outside the home (agents, worktrees, sync, voice) or hold a
// percent escape (which could spell those names) are skipped.

#include <spdlog/logger.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fuzz/check.hpp"
#include "fuzz/loopback.hpp"
#include "http/server.hpp"
#include "kiv-home/service_token.hpp"
#include "kiv-sync/protocol.hpp"
#include "local/base/state.hpp"
#include "local/routes/router.hpp"
#include "testing/centre_double.hpp"

namespace {

using namespace kiv;

constexpr std::string_view kTokenMark = "{token}";

struct Harness {
  std::filesystem::path home;
  std::string token;
  std::shared_ptr<fuzz::FaultSink> sink = std::make_shared<fuzz::FaultSink>();
  std::unique_ptr<http::Server> server;
  std::thread thread;
  std::uint16_t port = 0;
};

Harness* harness = nullptr;

void stop_server() {
  harness->server->stop();
  harness->thread.join();
  std::error_code ignored;
  std::filesystem::remove_all(harness->home, ignored);
}

void start_server() {
  harness = new Harness;  // lives until the process ends
  char pattern[] = "/tmp/kiv-fuzz-home-XXXXXX";
  if (!::mkdtemp(pattern)) fuzz::fail("could not make a home directory");
  harness->home = pattern;
  auto state = local::LocalState::create(harness->home, kiv::testing::unavailable_centres());
  if (!state) fuzz::fail("could not make the service state", state.error().joined());
  auto token = home::service_token(harness->home);
  if (!token) fuzz::fail("could not read the service token", token.error().joined());
  harness->token = *token;
  auto router = local::build_router(*state);
  if (!router) fuzz::fail("could not build the router", router.error().joined());

  http::ServerOptions options;
  options.threads = 1;
  options.body_limit = sync::kMaxBodyBytes;
  options.idle_timeout = std::chrono::seconds(2);
  options.io_timeout = std::chrono::seconds(2);
  options.shutdown_timeout = std::chrono::seconds(1);
  options.logger = std::make_shared<spdlog::logger>("fuzz-local", harness->sink);
  options.logger->set_level(spdlog::level::warn);
  auto bound = http::Server::bind(std::move(*router), options);
  if (!bound) fuzz::fail("could not start the server", bound.error());
  harness->port = bound->port();
  harness->server = std::make_unique<http::Server>(std::move(*bound));
  harness->thread = std::thread([] { harness->server->run(); });
  std::atexit(stop_server);
}

bool skipped(std::string_view bytes) {
  std::string lower(bytes);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : {"agents", "worktree", "sync", "voice", "%"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The path of the first request line ("GET /health?x HTTP/1.1" gives "/health").
std::string_view first_path(std::string_view bytes) {
  const auto space = bytes.find(' ');
  if (space == std::string_view::npos) return {};
  auto target = bytes.substr(space + 1);
  target = target.substr(0, std::min(target.find(' '), target.find("\r\n")));
  return target.substr(0, target.find('?'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  if (skipped(input)) return -1;  // not kept in the corpus
  std::string request;
  bool with_token = false;
  for (std::size_t at = 0; at < input.size();) {
    const auto mark = input.find(kTokenMark, at);
    request.append(input.substr(at, mark - at));
    if (mark == std::string_view::npos) break;
    request += harness->token;
    with_token = true;
    at = mark + kTokenMark.size();
  }
  const int faults_before = harness->sink->faults.load();
  const std::string reply = fuzz::exchange(harness->port, request);
  fuzz::check(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "),
              "a reply that is not HTTP/1.x", input, reply.substr(0, 200));
  fuzz::check(harness->sink->faults.load() == faults_before, "the server logged a failure", input);
  const unsigned status = fuzz::first_status(reply);
  if (!with_token && status >= 200 && status < 300) {
    fuzz::check(first_path(request) == "/health", "a request without the token was served", input,
                reply.substr(0, 200));
  }
  return 0;
}
