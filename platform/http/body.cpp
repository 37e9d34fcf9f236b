#include "http/body.hpp"

#include <string>

#include "http/exchange.hpp"

namespace kiv::http {

namespace {

Response refusal(std::string_view fixed, std::string_view reason, unsigned status) {
  std::string text(fixed);
  if (!reason.empty()) text.append(": ").append(reason);
  return Response::text(std::move(text), status);
}

}  // namespace

Response refusal_response(const Refusal& refusal) {
  return Response::text(refusal.text, refusal.status);
}

Response query_refusal(std::string_view reason) {
  return refusal(kQueryRefusal, reason, 400);
}
Response json_content_type_refusal() {
  return refusal_response(unsupported_media_type());
}
Response body_too_large_refusal() {
  return refusal_response(body_too_large());
}
Response body_failed_refusal(std::string_view reason) {
  return refusal_response(body_unreadable(reason));
}

boost::asio::awaitable<std::expected<void, Response>> read_body(Request& req) {
  if (req.body_read) co_return std::expected<void, Response>{};
  if (req.exchange == nullptr) {
    req.body_read = true;
    if (req.body.size() > kDefaultBodyLimit) co_return std::unexpected(body_too_large_refusal());
    co_return std::expected<void, Response>{};
  }
  auto read = co_await req.exchange->read_body(req);
  switch (read.outcome) {
    case detail::BodyOutcome::complete:
      req.body_read = true;
      co_return std::expected<void, Response>{};
    case detail::BodyOutcome::too_large:
      co_return std::unexpected(body_too_large_refusal());
    case detail::BodyOutcome::failed:
      break;
  }
  co_return std::unexpected(body_failed_refusal(read.error));
}

boost::asio::awaitable<std::expected<void, Response>> read_json_body(Request& req) {
  auto content_type = req.headers.get("Content-Type");
  if (!content_type || !is_json_content_type(*content_type)) {
    co_return std::unexpected(json_content_type_refusal());
  }
  co_return co_await read_body(req);
}

}  // namespace kiv::http
