#include "http/body.hpp"

#include <string>

#include "http/exchange.hpp"

namespace kiv::http {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Response refusal(std::string_view fixed, std::string_view reason, unsigned status) {
  std::string text(fixed);
  if (!reason.empty()) text.append(": ").append(reason);
  return Response::text(std::move(text), status);
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
  auto essence = trim(content_type.substr(0, content_type.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = essence.substr(0, slash);
  auto subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

Response query_refusal(std::string_view reason) {
  return refusal(kQueryRefusal, reason, 400);
}
Response json_syntax_refusal(std::string_view reason) {
  return refusal(kJsonSyntaxRefusal, reason, 400);
}
Response json_data_refusal(std::string_view reason) {
  return refusal(kJsonDataRefusal, reason, 422);
}
Response json_content_type_refusal() {
  return refusal(kJsonContentTypeRefusal, {}, 415);
}
Response body_too_large_refusal() {
  return refusal(kBodyBufferRefusal, kLengthLimitExceeded, 413);
}
Response body_failed_refusal(std::string_view reason) {
  return refusal(kBodyBufferRefusal, reason, 400);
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
