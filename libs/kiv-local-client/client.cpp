/*
 * Builds authorised requests to the local service, sends them and turns each reply into a body or
 * an error. Control runs from request to exchange to judged_body, and decoding the record follows
 * in the header's templates. A body that fails to read is kept inside the Reply, because whether
 * that or the status is reported depends on the caller's texts.
 */
#include "kiv-local-client/client.hpp"

#include "http/response.hpp"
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
  // Joined as plain text: base_url has lost its trailing slashes, so path has to bring its own
  // leading one.
  out.url = client.base_url + path;
  out.headers.add("Authorization", "Bearer " + client.token);
  if (body) {
    out.headers.add("Content-Type", std::string(http::kJsonContentType));
    out.body = std::move(*body);
  }
  out.timeout = limit;
  return out;
}

// client is taken by reference and must outlive the awaited call. texts is copied, but its views
// still point at the caller's characters.
boost::asio::awaitable<core::Result<Reply>> exchange(const Client& client, http::ClientRequest request,
                                                     ReplyTexts texts) {
  auto stream = co_await client.client.open(std::move(request));
  if (!stream)
    co_return core::fail(core::Error(stream.error().message).context(std::string(texts.unreachable)));
  Reply reply;
  reply.status = stream->status();
  reply.body = co_await stream->read_all(client.client.options().body_limit);
  co_return reply;
}

core::Error status_error(unsigned status, std::string_view body) {
  return core::Error::format("local service returned {}: {}",
                             api::status_line(static_cast<std::uint16_t>(status)), core::utf8_lossy(body));
}

core::Result<std::string> judged_body(Reply reply, const ReplyTexts& texts) {
  // Decides which fault wins. For a 500 with an unreadable body, a given `unreadable` text is
  // reported; without one, the result is the status error with an empty body.
  if (texts.unreadable) {
    if (!reply.body)
      return core::fail(core::Error(reply.body.error().message).context(std::string(*texts.unreadable)));
    reply.body = core::utf8_lossy(*reply.body);
  }
  if (reply.status < 200 || reply.status > 299)
    return core::fail(status_error(reply.status, reply.body.value_or(std::string())));
  if (!reply.body) return core::fail(invalid_reply(texts, "", reply.body.error().message));
  return std::move(*reply.body);
}

core::Error invalid_reply(const ReplyTexts& texts, std::string_view body, std::string cause) {
  std::string message(texts.invalid);
  // Only the first "{}" is filled, and a text without one stays as it is. Braces inside the
  // inserted body are not looked at again.
  if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, body);
  return core::Error(std::move(cause)).context(std::move(message));
}

}  // namespace kiv::local_client
