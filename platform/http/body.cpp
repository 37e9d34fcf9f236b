/*
 * Gives either success or a ready plain-text reply for a body that cannot be had, so a caller can
 * send the error side as it stands. read_json_body settles the content type and then leaves the
 * rest to read_body, which asks the request's exchange for the bytes.
 */
#include "http/body.hpp"

#include <string>

#include "http/exchange.hpp"

namespace kiv::http {

Response refusal_response(const Refusal& refusal) {
  return Response::text(refusal.text, refusal.status);
}

Response query_refusal(std::string_view reason) {
  return Response::text(std::string(kQueryRefusal) + ": " + std::string(reason), 400);
}

boost::asio::awaitable<std::expected<void, Response>> read_body(Request& req) {
  if (!req.body_read && req.exchange != nullptr) {
    auto read = co_await req.exchange->read_body(req);
    if (read.outcome == detail::BodyOutcome::too_large)
      co_return std::unexpected(refusal_response(body_too_large()));
    if (read.outcome == detail::BodyOutcome::failed) {
      co_return std::unexpected(refusal_response(body_unreadable(read.error)));
    }
  }
  // Reached only when no read failed, so after a failed one the flag stays clear and a later call
  // asks the exchange again.
  req.body_read = true;
  co_return std::expected<void, Response>{};
}

boost::asio::awaitable<std::expected<void, Response>> read_json_body(Request& req) {
  auto content_type = req.headers.get("Content-Type");
  if (!content_type || !is_json_content_type(*content_type)) {
    co_return std::unexpected(refusal_response(unsupported_media_type()));
  }
  co_return co_await read_body(req);
}

}  // namespace kiv::http
