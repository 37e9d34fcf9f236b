#pragma once
// Test helpers for the clients: running a coroutine to its end, a throwaway certificate authority,
// and a small TLS server on a loopback port.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kiv::http::testing {

// Runs `make()`'s coroutine on an io_context of its own, served by `threads` threads, and gives its
// result; an exception thrown inside it is thrown again here.
template <class F>
auto run(F make, unsigned threads = 1) {
  using Awaitable = decltype(make());
  using T = typename Awaitable::value_type;
  boost::asio::io_context io;
  std::exception_ptr thrown;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await make();
          out.emplace(true);
        } else {
          out.emplace(co_await make());
        }
      },
      [&](std::exception_ptr e) { thrown = e; });
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  if (thrown) std::rethrow_exception(thrown);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// A certificate authority made for one test run, and server certificates it signed, in PEM text.
struct TestPki {
  std::string ca_cert;
  std::string server_cert;  // for 127.0.0.1 and localhost
  std::string server_key;
  std::string other_cert;  // for elsewhere.test only
  std::string other_key;
};

const TestPki& test_pki();

// HTTPS on 127.0.0.1: answers every request with 200 and the body "secure hello", and echoes the
// messages of a WebSocket upgrade back. Serves from its own thread until destroyed.
class TlsTestServer {
 public:
  TlsTestServer(const std::string& cert_pem, const std::string& key_pem);
  ~TlsTestServer();
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TCP port on 127.0.0.1 that refuses connections: bound, never listening, for the holder's life.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kiv::http::testing
