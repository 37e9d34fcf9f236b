#pragma once
// Server-sent event streams: a reply whose body is a run of events drawn from an asynchronous source.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/response.hpp"

namespace kiv::http {

struct ServerEvent {
  std::string event;  // "event:" line, left out when empty
  std::string id;     // "id:" line, left out when empty
  std::string data;   // one "data:" line per line of text
};

// "event: {event}\nid: {id}\ndata: {line}\n...\n". Line breaks in the event name or id are dropped;
// the data is split at CR, LF and CRLF so that no text can start a field of its own.
std::string format_event(const ServerEvent& event);

// Gives the next event, or nothing when the stream is over. Called again only after the previous call
// has finished. It runs on the connection's executor and is cancelled when the client goes away or the
// server stops, so it should wait on cancellable operations (timers, channels, sockets).
using EventSource = std::function<boost::asio::awaitable<std::optional<ServerEvent>>()>;

struct EventStreamOptions {
  // After this long without output, `keep_alive_text` is sent; zero sends none.
  std::chrono::milliseconds keep_alive{0};
  std::string keep_alive_text = ":\n\n";
};

struct EventStream {
  EventSource source;
  EventStreamOptions options;
};

// Status 200, "Content-Type: text/event-stream", "Cache-Control: no-cache"; the body is chunked for
// HTTP/1.1 and ends with the connection for HTTP/1.0. The connection closes when the stream ends.
Response event_stream(EventSource source, EventStreamOptions options = {});

}  // namespace kiv::http
