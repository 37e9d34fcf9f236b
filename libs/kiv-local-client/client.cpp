#include "kiv-local-client/client.hpp"

#include "json/body.hpp"
#include "kiv-api/centre_reply.hpp"
#include "kiv-core/text.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/service_token.hpp"

namespace kiv::local_client {

std::string base_url(std::optional<std::string> from_env) {
  std::string url = from_env ? std::move(*from_env) : std::string(kDefaultUrl);
  while (url.ends_with('/')) url.pop_back();
  return url;
}

core::Result<std::string> service_token() {
  if (auto token = core::env_value("KIV_LOCAL_TOKEN")) return std::move(*token);
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  return home::service_token(*home);
}

http::ClientRequest request(const Client& client, std::string method, std::string path,
                            std::optional<std::string> body, std::optional<std::chrono::milliseconds> limit) {
  http::ClientRequest out;
  out.method = std::move(method);
  out.url = client.base_url + path;
  out.headers.add("Authorization", "Bearer " + client.token);
  if (body) {
    out.headers.add("Content-Type", std::string(json::kJsonContentType));
    out.body = std::move(*body);
  }
  out.timeout = limit;
  return out;
}

boost::asio::awaitable<std::expected<Reply, http::ClientError>> exchange(const Client& client,
                                                                         http::ClientRequest request) {
  auto stream = co_await client.client.open(std::move(request));
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  Reply reply;
  reply.status = stream->status();
  reply.body = co_await stream->read_all(client.client.options().body_limit);
  co_return reply;
}

core::Error status_error(unsigned status, std::string_view body) {
  return core::Error::format("local service returned {}: {}",
                             api::status_line(static_cast<std::uint16_t>(status)), core::utf8_lossy(body));
}

}  // namespace kiv::local_client
