/*
 * Runs a server on a thread of its own and talks to it over blocking loopback sockets. The server
 * is bound on the caller's thread, so its port is known before the serving thread starts, and
 * stopping it joins that thread. The HTTP client keeps one buffer between calls, where bytes read
 * beyond one reply wait for the next read. Failures throw, except where an error code is taken to
 * turn a lost connection into a result.
 */
#include "test_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace kiv::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

// The limits are 5 s and 0 µs, set on the system's own socket handle. Both clients call this after
// connecting, so the connect itself is not covered.
void set_timeouts(tcp::socket& s) {
  timeval tv{5, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address("127.0.0.1"), port};
}

}  // namespace

// Address and port are always overridden; port 0 lets the system pick a free one. Threads and body
// limit are replaced only when they are zero.
TestServer::TestServer(Router router, ServerOptions options) {
  options.address = "127.0.0.1";
  options.port = 0;
  if (options.threads == 0) options.threads = 2;
  if (options.body_limit == 0) options.body_limit = kTestBodyLimit;
  auto bound = Server::bind(std::move(router), std::move(options));
  if (!bound) throw std::runtime_error(bound.error());
  server_ = std::make_unique<Server>(std::move(*bound));
  port_ = server_->port();
  // Started last, because the thread uses `server_` as soon as it runs.
  thread_ = std::thread([this] { server_->run(); });
}

TestServer::~TestServer() {
  stop();
}

void TestServer::stop() {
  // After the first stop the thread is no longer joinable, so a test may stop the server itself
  // and the destructor's call does nothing.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

struct Client::Impl {
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;
};

Client::Client(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect(loopback(port));
  set_timeouts(impl_->socket);
}

Client::~Client() = default;

void Client::send(std::string_view bytes) {
  asio::write(impl_->socket, asio::buffer(bytes));
}

Reply Client::read_reply(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  // A reply to HEAD may announce a length without sending a body; unless told, the parser would
  // wait for those bytes.
  parser.skip(head);
  bhttp::read(impl_->socket, impl_->buffer, parser);
  Reply r;
  r.status = parser.get().result_int();
  for (const auto& f : parser.get()) r.headers.add(std::string(f.name_string()), std::string(f.value()));
  r.body = parser.get().body();
  return r;
}

Reply Client::request(std::string_view method, std::string_view target, std::vector<Header> headers,
                      std::string body, unsigned version) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(version);
  req.set(bhttp::field::host, "127.0.0.1");
  for (auto& h : headers) req.insert(h.name, h.value);
  // An empty POST goes through here too, so that it states `Content-Length: 0`.
  if (!body.empty() || method == "POST") {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  bhttp::write(impl_->socket, req);
  return read_reply(method == "HEAD");
}

std::string Client::read_until(std::string_view needle) {
  // Leftovers of an earlier read are searched first. Bytes that arrive after the needle are
  // returned as well, not put back.
  std::string seen = beast::buffers_to_string(impl_->buffer.data());
  impl_->buffer.consume(impl_->buffer.size());
  char chunk[4096];
  while (seen.find(needle) == std::string::npos) {
    boost::system::error_code ec;
    auto n = impl_->socket.read_some(asio::buffer(chunk), ec);
    if (ec) break;
    seen.append(chunk, n);
  }
  return seen;
}

bool Client::closed_by_server() {
  // Unread bytes mean the end has not been reached. Otherwise the check tries to read one byte,
  // which is lost if it arrives.
  if (impl_->buffer.size() > 0) return false;
  char c;
  boost::system::error_code ec;
  auto n = impl_->socket.read_some(asio::buffer(&c, 1), ec);
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

void Client::close() {
  boost::system::error_code ec;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ec);
  impl_->socket.close(ec);
}

struct WsClient::Impl {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
};

WsClient::WsClient(std::uint16_t port, std::string_view target) : impl_(std::make_unique<Impl>()) {
  impl_->ws.next_layer().connect(loopback(port));
  set_timeouts(impl_->ws.next_layer());
  impl_->ws.handshake("127.0.0.1", target);
}

WsClient::~WsClient() = default;

void WsClient::send(std::string_view text) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text));
}

// Returns one whole message; a close frame or a broken connection throws.
std::string WsClient::receive() {
  beast::flat_buffer buffer;
  impl_->ws.read(buffer);
  return beast::buffers_to_string(buffer.data());
}

void WsClient::close() {
  impl_->ws.close(beast::websocket::close_code::normal);
}

bool can_connect(std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(loopback(port), ec);
  return !ec;
}

}  // namespace kiv::http::testing
