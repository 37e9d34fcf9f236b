#pragma once
// A route's typed inputs, read before its handler runs: the JSON body or the query string as a record.
// A failure is the plain-text refusal, ready to send.

#include <boost/asio/awaitable.hpp>
#include <expected>

#include "http/body.hpp"
#include "http/refusal.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "json/api.hpp"

namespace kiv::http {

// The body read as T: 415 without a JSON content type (before the body is looked at), 413 over the
// body limit, 400 when it cannot be received or is not JSON, 422 when it does not fit T.
template <class T>
boost::asio::awaitable<std::expected<T, Response>> read_json_record(Request& req) {
  if (auto read = co_await read_json_body(req); !read) co_return std::unexpected(std::move(read.error()));
  auto record = json::from_text<T>(req.body);
  if (!record) co_return std::unexpected(refusal_response(body_refusal(record.error())));
  co_return std::move(*record);
}

// The query string read as T: 400 when it does not fit.
template <class T>
std::expected<T, Response> read_query_record(const Request& req) {
  auto record = read_query<T>(req.query);
  if (!record) return std::unexpected(refusal_response(record.error()));
  return std::move(*record);
}

}  // namespace kiv::http
