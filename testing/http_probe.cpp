/*
 * Speaks HTTP/1.1 over plain blocking sockets, with poll bounding the waits for a reply. Both ways
 * of reading share the connecting and head parsing helpers: send_request collects everything and
 * parses once at the end, while OpenReply keeps the raw bytes and decodes them anew as more
 * arrive.
 */
#include "testing/http_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kiv::testing {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, whatever the locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

std::string request_text(std::string_view method, std::string_view target, const HeaderList& headers,
                         std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "Connection: close\r\n";
  // An empty body gets no Content-Length, whatever the method; a test that needs "Content-Length:
  // 0" passes it as a header.
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

namespace {

// A loopback connection to the port with the request sent.
int send_to(std::uint16_t port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // The server may answer (and stop reading) before the whole body is sent; that is fine.
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test program.
    auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return fd;
}

// The status line and headers of a complete head.
HttpReply parse_head(const std::string& raw, std::size_t head_end) {
  HttpReply reply;
  // In "HTTP/1.1 200 OK" the code starts at index 9, after the eight characters of the version and
  // a space.
  reply.status = static_cast<unsigned>(std::stoi(raw.substr(9, 3)));
  std::size_t pos = raw.find("\r\n") + 2;
  // `head_end` is where the last header line's own line end begins, so stepping past that line
  // ends the loop.
  while (pos < head_end) {
    auto eol = raw.find("\r\n", pos);
    auto line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  return reply;
}

}  // namespace

OpenReply::OpenReply(std::uint16_t port, std::string_view request) : fd_(send_to(port, request)) {}

OpenReply::~OpenReply() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenReply::read_until(const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  while (true) {
    // Decoding comes before waiting, so bytes already received can satisfy `done` without another
    // read.
    decode();
    if (body_start_ != 0 && done(body_)) return true;
    // The limit covers the whole call: each round waits only for what is left of it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      decode();
      return body_start_ != 0 && done(body_);
    }
    raw_.append(buf, static_cast<std::size_t>(n));
  }
}

// Rebuilds the body from all the raw bytes on each call, so repeated calls never add a chunk
// twice. The head is parsed once.
void OpenReply::decode() {
  if (body_start_ == 0) {
    auto head_end = raw_.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    head_ = parse_head(raw_, head_end);
    body_start_ = head_end + 4;
  }
  if (head_.header("Transfer-Encoding") != "chunked") {
    body_ = raw_.substr(body_start_);
    return;
  }
  body_.clear();
  std::size_t pos = body_start_;
  while (true) {
    auto eol = raw_.find("\r\n", pos);
    if (eol == std::string::npos) return;
    auto size = std::stoul(raw_.substr(pos, eol - pos), nullptr, 16);
    // Stops at the closing chunk or at one not yet complete. "5\r\nhello\r\n" needs 10 bytes from
    // its start: with only "5\r\nhel" there, the chunk is left for a later call.
    if (size == 0 || raw_.size() < eol + 2 + size + 2) return;
    body_.append(raw_, eol + 2, size);
    pos = eol + 2 + size + 2;
  }
}

HttpReply send_request(std::uint16_t port, std::string_view request, std::chrono::milliseconds quiet_limit) {
  int fd = send_to(port, request);
  std::string raw;
  char buf[16384];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The limit starts again with each piece received, so a slow but steady reply may take longer
    // in all.
    if (::poll(&p, 1, static_cast<int>(quiet_limit.count())) <= 0) break;
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);

  auto head_end = raw.find("\r\n\r\n");
  // Twelve bytes are the least that hold the three digits of the status.
  if (head_end == std::string::npos || raw.size() < 12) return HttpReply{};
  HttpReply reply = parse_head(raw, head_end);
  // The body is kept as it came, so a chunked reply still has its size lines here.
  reply.body = raw.substr(head_end + 4);
  return reply;
}

}  // namespace kiv::testing
