#pragma once
// The device's clients (the dashboard and the command line) of kiv-service on the same device: where
// it listens, its token, one request with that token, its reply read whole and judged by one rule.
// What a failure is called is each program's own (ReplyTexts).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "json/api.hpp"
#include "kiv-core/env.hpp"
#include "kiv-core/error.hpp"
#include "kiv-local-client/address.hpp"

namespace kiv::local_client {

// `from_env` (KIV_LOCAL_URL as set and valid UTF-8, empty included), else kDefaultUrl, every
// trailing "/" removed.
std::string base_url(std::optional<std::string> from_env = core::env_value("KIV_LOCAL_URL"));

// KIV_LOCAL_TOKEN exactly as set, also when empty; else the home directory's service-token file, made
// with a fresh token when missing or blank (the home directory's and the file's errors as they are).
core::Result<std::string> service_token();

// Copies share the HTTP client. `token` is the service's bearer token: never show it.
struct Client {
  std::string base_url;  // without trailing "/"
  std::string token;
  http::Client client;
};

// `method` on base_url + `path` with "Authorization: Bearer {token}"; a body goes as "application/json";
// `limit`, when given, replaces the HTTP client's.
http::ClientRequest request(const Client& client, std::string method, std::string path,
                            std::optional<std::string> body = std::nullopt,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt);

// A reply: its status, and its body as received or why it could not be read.
struct Reply {
  unsigned status = 0;
  std::expected<std::string, http::ClientError> body;
};

// What a program calls each failure of a request. A status outside 200-299 is status_error in
// every program.
struct ReplyTexts {
  // Nothing came back: above the HTTP client's error.
  std::string_view unreachable;
  // Given: the body is turned into text (invalid UTF-8 replaced) before the status is judged, and a
  // body that cannot be read is this, above the HTTP client's error. Not given: the status is judged
  // first (an unreadable body counts as empty there) and a success is decoded from the bytes as they
  // came.
  std::optional<std::string_view> unreadable;
  // A success whose body cannot be read or is not one value of the record, above the reading or
  // decoding error; "{}" in it stands for the body text.
  std::string_view invalid;
};

// Sends the request and reads the whole body (within the HTTP client's body limit); no reply:
// `texts.unreachable` above the HTTP client's error.
boost::asio::awaitable<core::Result<Reply>> exchange(const Client& client, http::ClientRequest request,
                                                     ReplyTexts texts);

// "local service returned {status line}: {body}", the body's invalid UTF-8 replaced; no cause.
core::Error status_error(unsigned status, std::string_view body);

// The body a success decodes from, or the failure of a reply whose status or body ends it there.
core::Result<std::string> judged_body(Reply reply, const ReplyTexts& texts);

// `texts.invalid` with the body in place of "{}", above `cause`.
core::Error invalid_reply(const ReplyTexts& texts, std::string_view body, std::string cause);

// The reply rule: judged_body, then the body decoded as exactly one T.
template <class T>
core::Result<T> read_reply(Reply reply, const ReplyTexts& texts) {
  auto body = judged_body(std::move(reply), texts);
  if (!body) return core::fail(std::move(body.error()));
  auto record = json::from_text<T>(*body);
  if (!record) return core::fail(invalid_reply(texts, *body, record.error().text()));
  return std::move(*record);
}

// exchange, then read_reply.
template <class T>
boost::asio::awaitable<core::Result<T>> call(const Client& client, http::ClientRequest request,
                                             ReplyTexts texts) {
  auto reply = co_await exchange(client, std::move(request), texts);
  if (!reply) co_return core::fail(std::move(reply.error()));
  co_return read_reply<T>(std::move(*reply), texts);
}

}  // namespace kiv::local_client
