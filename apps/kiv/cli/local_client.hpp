#pragma once
// The command line's client of kiv-service on this device and the texts of its reply rule.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/process_end.hpp"
#include "http/client.hpp"
#include "json/api.hpp"
#include "kiv-core/error.hpp"
#include "kiv-local-client/client.hpp"

namespace kiv::cli {

inline constexpr std::string_view kLocalUnreachable = "could not reach kiv-service; is it running?";
inline constexpr std::string_view kInvalidLocalReply = "invalid response from local service";
inline constexpr std::string_view kBadLocalToken = "local service token contains invalid characters";
inline constexpr std::chrono::seconds kLocalRequestLimit{30};

// `token` is the service's bearer token: never print it or put it in a message.
struct LocalEndpoint {
  std::string base;  // without trailing "/"
  std::string token;
};

// The home directory first (its failure ends the call even when both variables are set); then
// local_client::base_url and local_client::service_token.
core::Result<LocalEndpoint> local_service_endpoint();

// The HTTP client of the requests with this token (local_client::request), within `limit` per request
// (zero: none). A token that cannot be a header value fails with kBadLocalToken.
core::Result<http::Client> local_http_client(std::string_view token,
                                             std::chrono::milliseconds limit = kLocalRequestLimit);

// local_service_endpoint, then local_http_client.
core::Result<local_client::Client> local_service_client(std::chrono::milliseconds limit = kLocalRequestLimit);

// `url` with the pair appended to its query ("?" starts it, "&" joins it): the key percent-encoded,
// the value in plain decimal. "/v1/files" and ("limit", 100) give "/v1/files?limit=100".
std::string add_query_param(std::string url, std::string_view key, std::uint64_t value);

// The command line's texts of the local reply rule: outside 2xx "local service returned {status
// line}: {body}" (empty when the body could not be read); a 2xx body that cannot be read or does not
// read as the record, kInvalidLocalReply above the reason.
inline constexpr local_client::ReplyTexts kReplyTexts{kLocalUnreachable, std::nullopt, kInvalidLocalReply};

template <class T>
core::Result<T> read_local_json(local_client::Reply reply) {
  return local_client::read_reply<T>(std::move(reply), kReplyTexts);
}

// `method` on the base URL and `path`; a body is sent as "application/json".
template <class T>
boost::asio::awaitable<core::Result<T>> local_json(const local_client::Client& client, std::string method,
                                                   std::string path,
                                                   std::optional<std::string> body = std::nullopt) {
  auto request = local_client::request(client, std::move(method), std::move(path), std::move(body));
  co_return co_await local_client::call<T>(client, std::move(request), kReplyTexts);
}

// local_json on a client made for this one request.
template <class T>
boost::asio::awaitable<core::Result<T>> local_call(std::string method, std::string path,
                                                   std::optional<std::string> body = std::nullopt) {
  auto client = local_service_client();
  if (!client) co_return core::fail(std::move(client.error()));
  co_return co_await local_json<T>(*client, std::move(method), std::move(path), std::move(body));
}

// local_call, then `text(record)` written to standard output.
template <class T, class Text>
boost::asio::awaitable<core::Status> print_local(std::string method, std::string path, Text text,
                                                 std::optional<std::string> body = std::nullopt) {
  auto record = co_await local_call<T>(std::move(method), std::move(path), std::move(body));
  if (!record) co_return core::fail(std::move(record.error()));
  write_out(text(*record));
  co_return core::Status{};
}

}  // namespace kiv::cli
