#pragma once
// A minimal HTTP/1.1 client over a loopback socket: one request per connection, bytes exactly as the
// test writes them.

#include <chrono>
#include <cstdint>
#include <functional>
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

// A request whose reply is read as it arrives, for event streams: the head once it is complete, and
// the body so far (a chunked body decoded). The connection closes when it is dropped.
class OpenReply {
 public:
  OpenReply(std::uint16_t port, std::string_view request);
  ~OpenReply();
  OpenReply(const OpenReply&) = delete;
  OpenReply& operator=(const OpenReply&) = delete;

  // Reads until `done(body)` holds, the server closes, or `limit` passes; gives whether it held.
  bool read_until(const std::function<bool(const std::string& body)>& done, std::chrono::milliseconds limit);
  unsigned status() const { return head_.status; }
  std::optional<std::string> header(std::string_view name) const { return head_.header(name); }
  const std::string& body() const { return body_; }

 private:
  void decode();

  int fd_ = -1;
  std::string raw_;
  std::size_t body_start_ = 0;  // 0 until the head is complete
  HttpReply head_;
  std::string body_;
};

inline HttpReply http(std::uint16_t port, std::string_view method, std::string_view target,
                      const HeaderList& headers = {}, std::string_view body = {}) {
  return send_request(port, request_text(method, target, headers, body));
}

}  // namespace kiv::testing
