#include "fuzz/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "fuzz/check.hpp"

namespace kiv::fuzz {

void FaultSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.level < spdlog::level::warn) return;
  ++faults;
  std::fprintf(stderr, "server logged: %.*s\n", static_cast<int>(msg.payload.size()), msg.payload.data());
}

namespace {

// The server may answer and close before it has taken everything: sending then stops.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The length of the header of a GET that asks for a WebSocket, when more bytes follow it.
std::optional<std::size_t> handshake_head(std::string_view bytes) {
  const auto end = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("GET ") || end == std::string_view::npos || end + 4 == bytes.size()) {
    return std::nullopt;
  }
  std::string head(bytes.substr(0, end));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("websocket") == std::string::npos) return std::nullopt;
  return end + 4;
}

// Reads until the header of the answer is in, the server closes, or a quarter of a second passes
// (a server that takes the upgrade answers at once; the frames then go out unasked); false when the
// server closed.
bool read_until_head(int fd, std::string& reply) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  char buffer[4096];
  while (reply.find("\r\n\r\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// A connected socket. A machine short of local ports or busy elsewhere may refuse for a moment:
// such errors are tried again; a refused connection is the server's fault.
int connect_to(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0;; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("could not open a socket", std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    const int error = errno;
    ::close(fd);
    const bool passing = error == EADDRNOTAVAIL || error == EAGAIN || error == EINTR || error == ETIMEDOUT;
    if (!passing || attempt == 100) fail("could not connect to the server", std::strerror(error));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string exchange(std::uint16_t port, std::string_view bytes) {
  const int fd = connect_to(port);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  std::string reply;
  // A WebSocket client waits for the answer to its handshake before it sends frames.
  if (auto head = handshake_head(bytes)) {
    send_all(fd, bytes.substr(0, *head));
    bytes.remove_prefix(*head);
    if (!read_until_head(fd, reply)) bytes = {};
  }
  send_all(fd, bytes);
  ::shutdown(fd, SHUT_WR);

  char buffer[16384];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      fail("the server kept the connection open", reply);
    if (n < 0 && errno == EINTR) continue;
    break;  // closed, or reset after the server stopped reading
  }
  // Reset instead of a closing handshake, so that no port waits in TIME_WAIT.
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  return reply;
}

unsigned first_status(std::string_view reply) {
  if (reply.size() < 12 || !(reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "))) return 0;
  unsigned status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(reply[i]))) return 0;
    status = status * 10 + static_cast<unsigned>(reply[i] - '0');
  }
  return status;
}

}  // namespace kiv::fuzz
