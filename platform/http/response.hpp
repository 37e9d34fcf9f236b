#pragma once
// A handler's answer: a status, header fields and a body, or a stream or a WebSocket upgrade.

#include <memory>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace kiv::http {

struct EventStream;
struct WebSocketUpgrade;

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kEventStreamContentType = "text/event-stream";

struct Response {
  unsigned status = 200;
  // Content-Length and Transfer-Encoding are set by the server; a "Connection: close" field is honoured.
  Headers headers;
  std::string body;
  // When set, the body is this server-sent event stream instead of `body` (see event_stream.hpp).
  std::shared_ptr<EventStream> stream;
  // When set, the connection is taken over as a WebSocket (see websocket.hpp).
  std::shared_ptr<WebSocketUpgrade> upgrade;

  // `body` as "application/json".
  static Response json(std::string body, unsigned status = 200);
  // `body` as "text/plain; charset=utf-8".
  static Response text(std::string body, unsigned status = 200);
  // No body and no content type.
  static Response empty(unsigned status);
};

}  // namespace kiv::http
