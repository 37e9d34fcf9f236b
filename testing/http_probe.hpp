#pragma once
// A minimal HTTP/1.1 client over a loopback socket: one request per connection, bytes exactly as the
// test writes them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::testing {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The request's bytes: request line, Host, the given headers, "Connection: close", Content-Length
// when there is a body, then the body.
std::string request_text(std::string_view method, std::string_view target, const HeaderList& headers = {},
                         std::string_view body = {});

// Sends the bytes to 127.0.0.1:port and reads the reply until the server closes the connection, or
// nothing has come for `quiet_limit`. A reply to HEAD carries no body. Status 0 when nothing could be read.
HttpReply send_request(std::uint16_t port, std::string_view request,
                       std::chrono::milliseconds quiet_limit = std::chrono::seconds(10));

inline HttpReply http(std::uint16_t port, std::string_view method, std::string_view target,
                      const HeaderList& headers = {}, std::string_view body = {}) {
  return send_request(port, request_text(method, target, headers, body));
}

}  // namespace kiv::testing
