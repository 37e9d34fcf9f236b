#pragma once
// The command line's client of kiv-service on this device, and the one rule by which its replies are
// read.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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

// Sends one request; kLocalUnreachable above the transport's text when no reply comes.
boost::asio::awaitable<core::Result<local_client::Reply>> send_local(const local_client::Client& client,
                                                                     http::ClientRequest request);

// The local reply rule: outside 2xx "local service returned {status line}: {body}" (the body as
// UTF-8 with invalid sequences replaced, empty when it could not be read); a 2xx body that cannot be
// read or does not read as T, kInvalidLocalReply above the reason.
template <class T>
core::Result<T> read_local_json(const local_client::Reply& reply) {
  if (reply.status < 200 || reply.status > 299)
    return core::fail(local_client::status_error(reply.status, reply.body.value_or(std::string())));
  if (!reply.body)
    return core::fail(core::Error(reply.body.error().message).context(std::string(kInvalidLocalReply)));
  auto record = json::from_text<T>(*reply.body);
  if (!record) return core::fail(core::Error(record.error().text()).context(std::string(kInvalidLocalReply)));
  return std::move(*record);
}

}  // namespace kiv::cli
