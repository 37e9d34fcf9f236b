#pragma once
// Reading request bodies, and the plain-text refusals given before a handler runs.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string_view>

#include "http/refusal.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace kiv::http {

// Reads the whole body into req.body under the server's body limit (ServerOptions::body_limit); reading
// twice is harmless. A request built by hand has its body already, which is taken as it stands.
// Refusals: 413 "Failed to buffer the request body: length limit exceeded" for a body over the limit,
// 400 "Failed to buffer the request body: {reason}" when it cannot be received.
boost::asio::awaitable<std::expected<void, Response>> read_body(Request& req);

// As read_body, after checking the first Content-Type header: 415 with kContentTypeRefusal when it
// is missing or not JSON, before the body or its length is looked at.
boost::asio::awaitable<std::expected<void, Response>> read_json_body(Request& req);

// A refusal as a plain-text reply.
Response refusal_response(const Refusal& refusal);

// 400 with kQueryRefusal, ": " and the reader's reason.
Response query_refusal(std::string_view reason);

}  // namespace kiv::http
