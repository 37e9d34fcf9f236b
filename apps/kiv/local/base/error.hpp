#pragma once
// The error value of every local handler and of the token layer, and the rule that turns a handler's
// result into its reply.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.hpp"
#include "json/api.hpp"
#include "kiv-core/error.hpp"

namespace kiv::local {

struct LocalApiError {
  std::string message;
  std::uint16_t status = 500;

  // 400 with the message: a route's own check of its input.
  static LocalApiError bad_request(std::string message);
  // The one rule of a failure's answer. The status of the error's kind as the centre answers it
  // (sync::error_answer: 400 invalid input, 404 not found, 401, 403, 409 conflict, 413 payload too large,
  // 429, 503 unavailable, 500 storage and internal), 500 without a kind. The message: the chain's
  // messages, outermost first, joined by ": ", where a not found or a conflict ends in its own message
  // without the kind's words ("unknown file", not "not found: unknown file").
  static LocalApiError from_error(const core::Error& error);

  // The status and {"error": message} as application/json.
  http::Response into_response() const;

  friend bool operator==(const LocalApiError&, const LocalApiError&) = default;
};

template <class T>
using Reply = std::expected<T, LocalApiError>;

// What a handler of the local API answers, in time.
using Answer = boost::asio::awaitable<http::Response>;

// A lower layer's result as a handler's: errors become from_error.
template <class T>
Reply<T> from_result(core::Result<T> result) {
  if (!result) return std::unexpected(LocalApiError::from_error(result.error()));
  return std::move(*result);
}

// Status 200 with the record as compact JSON.
template <class T>
http::Response json_reply(const T& record) {
  return http::Response::json(json::to_text(record));
}

// The result rule: a success becomes json_reply, an error its error reply (from_error for a lower
// layer's error).
template <class T>
http::Response respond(const Reply<T>& reply) {
  if (!reply) return reply.error().into_response();
  return json_reply(*reply);
}
template <class T>
http::Response respond(const core::Result<T>& result) {
  if (!result) return LocalApiError::from_error(result.error()).into_response();
  return json_reply(*result);
}
inline http::Response failure(const core::Error& error) {
  return LocalApiError::from_error(error).into_response();
}
// A lower layer's lookup: its error, or a not found with `missing` (404) when it found nothing.
template <class T>
core::Result<T> found(core::Result<std::optional<T>> result, std::string_view missing) {
  if (!result) return core::fail(std::move(result.error()));
  if (!*result) return core::fail(core::ErrorKind::not_found(std::string(missing)));
  return std::move(**result);
}
// The result rule for a lower layer's list, answered inside its reply record `R`.
template <class R, class T>
http::Response respond_as(core::Result<T> result) {
  if (!result) return failure(result.error());
  return json_reply(R{std::move(*result)});
}

}  // namespace kiv::local
