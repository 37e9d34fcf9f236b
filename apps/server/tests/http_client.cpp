/*
 * Sends one request to a server on the loopback address over a plain socket and splits the raw
 * answer into status, headers and body. The request asks the server to close the connection, and
 * that close ends the read loop. A failure to connect or an incomplete head gives a reply with
 * status 0.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <strings.h>

namespace kiv::server::test {

std::string Reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  }
  return {};
}

Reply request(std::uint16_t port, std::string_view method, std::string_view target,
              std::vector<std::pair<std::string, std::string>> headers) {
  Reply reply;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return reply;
  // A receive that waits 15 seconds fails, which ends the read loop just as a close does.
  timeval timeout{15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return reply;
  }
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "Connection: close\r\n\r\n";
  send(fd, out.data(), out.size(), MSG_NOSIGNAL);

  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<std::size_t>(n));
  close(fd);

  auto head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos || in.size() < 12) return reply;
  // In "HTTP/1.1 200" the code starts at offset 9 and ends at 12, hence the length check above.
  reply.status = static_cast<unsigned>(std::stoi(in.substr(9, 3)));
  std::size_t pos = in.find("\r\n") + 2;
  while (pos < head_end) {
    auto eol = in.find("\r\n", pos);
    auto line = in.substr(pos, eol - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace_back(line.substr(0, colon), value);
    }
    // The last header line ends at `head_end`, so this step moves past it and stops the loop.
    pos = eol + 2;
  }
  reply.body = in.substr(head_end + 4);  // the server sends Content-Length bodies and closes
  return reply;
}

}  // namespace kiv::server::test
