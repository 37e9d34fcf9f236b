// Binding, the accept loop, the worker threads with a runtime each and the graceful stop.

#include "http/server.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <vector>

#include "http/server_impl.hpp"

namespace kiv::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

namespace {

// Awaiting with this token returns the error code as a value instead of throwing, so a failed
// accept does not end the loop.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// After the grace period has run out and every connection was closed, run() returns at the latest
// this much later, even if a handler still has not finished.
constexpr auto kHardStop = std::chrono::seconds(1);

// What stop() does to one connection, on its strand.
void stop_connection(Connection& c) {
  // An idle or WebSocket connection has no reply to wait for and is closed at once; a stream is
  // asked to end. The callbacks may be unset, hence the checks.
  switch (c.phase) {
    case Phase::idle:
    case Phase::websocket:
      if (c.close) c.close();
      break;
    case Phase::streaming:
      if (c.end_stream) c.end_stream();
      break;
    case Phase::busy:
      break;  // it ends after its reply
  }
}

}  // namespace

std::string endpoint_text(const asio::ip::tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// The acceptor and both timers share the control_ strand with the accept loop and the body of
// stop(), so their handlers never overlap.
ServerImpl::ServerImpl(Router r, ServerOptions o, std::shared_ptr<spdlog::logger> l)
    : router(std::move(r)),
      options(std::move(o)),
      log(std::move(l)),
      control_(asio::make_strand(io)),
      acceptor(control_),
      grace_timer_(control_),
      hard_timer_(control_) {
  // hardware_concurrency() may return 0, so at least one thread is assumed. The count includes the
  // caller of run(), which serves `io`: 4 threads make 3 lanes.
  unsigned n = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 1; i < n; ++i) lanes.push_back(std::make_unique<asio::io_context>(1));
}

asio::io_context& ServerImpl::next_context() {
  // Round robin over `io` and the lanes: with 3 lanes, 0 means `io` and 1 to 3 mean lanes[0] to
  // lanes[2].
  auto at = next_lane_++ % (lanes.size() + 1);
  return at == 0 ? io : *lanes[at - 1];
}

// Called with mu_ held.
void ServerImpl::stop_contexts() {
  work_.clear();
  io.stop();
  for (auto& lane : lanes) lane->stop();
}

// Testing `stopping` and inserting under one lock means that once stop() has set the flag, its
// list holds every admitted connection still open.
bool ServerImpl::add(const std::shared_ptr<Connection>& conn) {
  std::lock_guard lock(mu_);
  if (stopping) return false;
  conns_.insert(conn);
  return true;
}

void ServerImpl::remove(const std::shared_ptr<Connection>& conn) {
  {
    std::lock_guard lock(mu_);
    conns_.erase(conn);
  }
  finish_if_done();
}

// Called when a connection ends, when the accept loop ends and from stop(); whichever comes last
// finds all conditions met. `finished_` keeps the contexts from being stopped twice.
void ServerImpl::finish_if_done() {
  std::lock_guard lock(mu_);
  if (!stopping || accepting_ || !conns_.empty() || finished_) return;
  finished_ = true;
  stop_contexts();
}

void ServerImpl::finish() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  finished_ = true;
  log->warn("stopping with requests still running");
  stop_contexts();
}

std::vector<std::shared_ptr<Connection>> ServerImpl::connections() {
  std::lock_guard lock(mu_);
  return {conns_.begin(), conns_.end()};
}

void ServerImpl::close_all() {
  for (auto& c : connections()) {
    asio::post(c->strand, [c] {
      if (c->close) c->close();
    });
  }
}

asio::awaitable<void> ServerImpl::accept_loop() {
  while (true) {
    // The socket gets its own strand on the chosen context, and the Connection is built from that
    // same executor.
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::any_io_executor(asio::make_strand(next_context())), use_tuple);
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted) break;
      // Out of descriptors and the like: wait a little instead of spinning.
      log->warn("accept failed: {}", ec.message());
      asio::steady_timer pause(control_, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto conn = std::make_shared<Connection>(socket.get_executor());
    // Refused when the stop began after this accept completed; the socket is closed here because
    // no connection will own it.
    if (!add(conn)) {
      error_code ignored;
      socket.close(ignored);
      break;
    }
    if (log->should_log(spdlog::level::trace)) {
      error_code rec;
      auto remote = socket.remote_endpoint(rec);
      log->trace("connection accepted from {}", rec ? std::string("?") : endpoint_text(remote));
    }
    asio::co_spawn(conn->strand, serve_connection(*this, conn, std::move(socket)),
                   [this, conn](std::exception_ptr e) {
                     // This handler runs however the connection ended, so remove() is reached
                     // after an exception too. Without it the set would never empty and a stop
                     // would wait for the hard timer.
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         log->error("connection failed: {}", ex.what());
                       } catch (...) {
                         log->error("connection failed");
                       }
                     }
                     log->trace("connection closed");
                     remove(conn);
                   });
  }
  {
    std::lock_guard lock(mu_);
    accepting_ = false;
  }
  finish_if_done();
}

void ServerImpl::run() {
  {
    std::lock_guard lock(mu_);
    // Set before the loop is spawned, so a stop() posted before run() cannot finish the server
    // until the loop has seen it. The guards keep contexts without connections from returning
    // early.
    accepting_ = true;
    work_.push_back(asio::make_work_guard(io));
    for (auto& lane : lanes) work_.push_back(asio::make_work_guard(*lane));
  }
  asio::co_spawn(control_, accept_loop(), [this](std::exception_ptr e) {
    if (e) log->error("accept loop failed");
    {
      // Repeats the loop's own last step for the case where it ended by an exception; after a
      // normal end it changes nothing.
      std::lock_guard lock(mu_);
      accepting_ = false;
    }
    finish_if_done();
  });

  auto work = [this](asio::io_context& ctx) {
    // An exception from a handler leaves ctx.run() without stopping the context, so it can be
    // entered again directly. A normal return means the context was stopped, and ends the thread.
    while (true) {
      try {
        ctx.run();
        return;
      } catch (const std::exception& e) {
        log->error("unhandled failure in a worker: {}", e.what());
      } catch (...) {
        log->error("unhandled failure in a worker");
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(lanes.size());
  for (auto& lane : lanes) pool.emplace_back([&work, ctx = lane.get()] { work(*ctx); });
  // The calling thread serves `io` itself, so run() blocks until the contexts stop. The threads
  // use `work` by reference and must be joined before it goes out of scope.
  work(io);
  for (auto& t : pool) t.join();
}

void ServerImpl::stop() {
  asio::post(control_, [this] {
    {
      std::lock_guard lock(mu_);
      if (stopping) return;
      stopping = true;
    }
    log->debug("server stopping");
    error_code ignored;
    acceptor.close(ignored);

    for (auto& c : connections()) asio::post(c->strand, [c] { stop_connection(*c); });

    grace_timer_.expires_after(options.shutdown_timeout);
    grace_timer_.async_wait([this](error_code ec) {
      if (ec) return;
      close_all();
      hard_timer_.expires_after(kHardStop);
      hard_timer_.async_wait([this](error_code hec) {
        if (!hec) finish();
      });
    });
    finish_if_done();
  });
}

}  // namespace detail

Server::Server(std::unique_ptr<detail::ServerImpl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server::~Server() = default;

std::expected<Server, std::string> Server::bind(Router router, ServerOptions options) {
  // Route faults surface here, before a socket is opened, since Router::add() only records them.
  if (router.error()) return std::unexpected("invalid route table: " + *router.error());

  // Taken from `options` before they are moved into the implementation; spdlog::get() gives null
  // when no logger has that name.
  std::shared_ptr<spdlog::logger> log = options.logger;
  if (!log) log = spdlog::get("http");
  if (!log) log = spdlog::default_logger();

  error_code ec;
  // Accepts numeric addresses only; a host name fails here.
  auto address = asio::ip::make_address(options.address, ec);
  if (ec)
    return std::unexpected(fmt::format("invalid bind address \"{}\": {}", options.address, ec.message()));
  asio::ip::tcp::endpoint endpoint(address, options.port);
  auto where = detail::endpoint_text(endpoint);

  auto impl = std::make_unique<detail::ServerImpl>(std::move(router), std::move(options), std::move(log));
  auto& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec)) {
    return std::unexpected(fmt::format("could not bind {}: {}", where, ec.message()));
  }
#ifndef _WIN32
  // Lets a restarted server take its port while old connections linger in TIME_WAIT; on Windows the
  // same option would let two servers share a port, so it is left off there.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (acceptor.bind(endpoint, ec))
    return std::unexpected(fmt::format("could not bind {}: {}", where, ec.message()));
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    return std::unexpected(fmt::format("could not listen on {}: {}", where, ec.message()));
  }
  return Server(std::move(impl));
}

// Asks the socket, so a requested port 0 yields the one the system chose. Once stop() has closed
// the acceptor, the lookup fails and gives 0.
std::uint16_t Server::port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

std::string Server::local_address() const {
  error_code ec;
  return detail::endpoint_text(impl_->acceptor.local_endpoint(ec));
}

// Work posted here runs on the thread that called run(), and no longer runs once the server has
// finished.
asio::io_context& Server::context() {
  return impl_->io;
}

void Server::run() {
  impl_->run();
}

void Server::stop() {
  impl_->stop();
}

}  // namespace kiv::http
