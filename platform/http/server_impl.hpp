#pragma once
// Internal: server state shared by the accept loop, the connections and stop(). Beast and Asio live here;
// only the library's own sources include this file.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/router.hpp"
#include "http/server.hpp"

namespace kiv::http::detail {

enum class Phase {
  idle,       // waiting for the next request
  busy,       // a request is being handled or answered
  streaming,  // sending an event stream
  websocket,  // taken over by a WebSocket session
};

// One connection as stop() sees it. Every member is touched only on `strand`.
struct Connection {
  explicit Connection(boost::asio::any_io_executor ex) : strand(std::move(ex)) {}

  boost::asio::any_io_executor strand;
  Phase phase = Phase::idle;
  std::function<void()> close;       // closes the socket of the current phase
  std::function<void()> end_stream;  // ends the running event stream
};

class ServerImpl {
 public:
  ServerImpl(Router r, ServerOptions o, std::shared_ptr<spdlog::logger> l);

  void run();
  void stop();

  // Registers a new connection; false once the server is stopping.
  bool add(const std::shared_ptr<Connection>& conn);
  void remove(const std::shared_ptr<Connection>& conn);

  // Declared first so that they outlive the router: handlers may hold objects that post to them.
  // `io` carries the accept loop, stop() and the program's own tasks, and serves connections too;
  // each of the other runtimes is run by a thread of its own and serves its share of connections,
  // so a connection's work never wakes a thread of another.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::io_context>> lanes;
  Router router;
  ServerOptions options;
  std::shared_ptr<spdlog::logger> log;

 public:
  std::atomic<bool> stopping{false};

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> control_;

 public:
  boost::asio::ip::tcp::acceptor acceptor;

 private:
  boost::asio::steady_timer grace_timer_;
  boost::asio::steady_timer hard_timer_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  // Declared after `io` so that the connections' strands are released before the io_context goes.
  std::mutex mu_;
  std::set<std::shared_ptr<Connection>> conns_;
  bool accepting_ = false;
  bool finished_ = false;
  std::size_t next_lane_ = 0;  // on control_

  boost::asio::io_context& next_context();
  void stop_contexts();

  boost::asio::awaitable<void> accept_loop();
  std::vector<std::shared_ptr<Connection>> connections();  // the registered ones, now
  void close_all();
  void finish_if_done();
  void finish();
};

// Serves requests on one accepted socket until it closes.
boost::asio::awaitable<void> serve_connection(ServerImpl& server, std::shared_ptr<Connection> conn,
                                              boost::asio::ip::tcp::socket socket);

// Sends the header and (unless answering HEAD) the events of an event-stream reply; returns when the
// stream is over.
boost::asio::awaitable<void> write_event_stream(ServerImpl& server, Connection& conn,
                                                boost::beast::tcp_stream& stream, const Request& req,
                                                Response& res, bool head);

// False for fields the server sets itself (Content-Length, Transfer-Encoding, Connection) and for any
// whose name is not a token or whose value holds CR, LF or NUL, so that no field can break the framing.
bool usable_field(const Header& field);

// Copies the handler's header fields into a Beast message; true when they ask for "Connection: close".
template <class Message>
bool copy_fields(const Headers& headers, Message& out) {
  bool close = false;
  for (const auto& f : headers.fields) {
    if (iequals(f.name, "Connection") && has_token(f.value, "close")) close = true;
    if (usable_field(f)) out.insert(f.name, f.value);
  }
  return close;
}

// "127.0.0.1:80" or "[::1]:80".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace kiv::http::detail
