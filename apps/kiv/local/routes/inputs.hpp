#pragma once
// Reading a route's query string and JSON body before its handler runs. A failure is the plain-text
// refusal, ready to send.

#include <boost/asio/awaitable.hpp>
#include <expected>

#include "http/refusal.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace kiv::local {

// Buffers the body of a JSON route under the body limit: 415 without a JSON content type (before the
// body is looked at), 413 over the limit, 400 when it cannot be received.
boost::asio::awaitable<std::expected<void, http::Response>> buffer_json_body(http::Request& req);

// A refusal of the record layer as a plain-text reply.
http::Response refusal_response(const http::Refusal& refusal);

// The body read as T: 400 for malformed JSON, 422 when it does not fit T, and the refusals above.
template <class T>
boost::asio::awaitable<std::expected<T, http::Response>> read_json_body(http::Request& req) {
  if (auto buffered = co_await buffer_json_body(req); !buffered)
    co_return std::unexpected(std::move(buffered.error()));
  auto record = http::read_body<T>(req.headers.get("Content-Type"), req.body);
  if (!record) co_return std::unexpected(refusal_response(record.error()));
  co_return std::move(*record);
}

// The query string read as T: 400 when it does not fit.
template <class T>
std::expected<T, http::Response> read_query(const http::Request& req) {
  auto record = http::read_query<T>(req.query);
  if (!record) return std::unexpected(refusal_response(record.error()));
  return std::move(*record);
}

}  // namespace kiv::local
