#include "cli/local_request.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Result<LocalReply>> local_request(const LocalClient& client, std::string method,
                                                               std::string path,
                                                               std::optional<std::string> body) {
  http::ClientRequest request;
  request.method = std::move(method);
  request.url = client.base + path;
  if (body) {
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(*body);
  }
  co_return co_await send_local(client, std::move(request));
}

}  // namespace kiv::cli
