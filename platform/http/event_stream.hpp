#pragma once
// Server-sent event streams: a reply whose body is a run of events drawn from an asynchronous source.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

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

// An event formatted once, for sending on many streams.
class FormattedEvent {
 public:
  explicit FormattedEvent(const ServerEvent& event) : text_(format_event(event)) {}
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

// Events that go out together, in one write, as format_event gives them.
class EventBatch {
 public:
  // Once a batch holds this much, a source stops adding and lets it go out.
  static constexpr std::size_t kFullBytes = 256 * 1024;

  void add(const ServerEvent& event) { add(event.event, event.id, event.data); }
  void add(std::string_view event, std::string_view id, std::string_view data);
  void add(const FormattedEvent& event) { text_.append(event.text()); }
  bool empty() const { return text_.empty(); }
  bool full() const { return text_.size() >= kFullBytes; }
  std::string take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
};

// Adds the next events to the batch: waits until there is at least one, then adds those ready without
// waiting (until the batch is full). Returns false when the stream is over; what it added still goes
// out. Called again only after the previous call has finished. It runs on the connection's executor
// and is cancelled when the client goes away or the server stops, so it should wait on cancellable
// operations (timers, channels, sockets).
using EventSource = std::function<boost::asio::awaitable<bool>(EventBatch&)>;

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
