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
#include "kiv-api/centre_reply.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

inline constexpr std::string_view kDefaultLocalUrl = "http://127.0.0.1:17380";
inline constexpr std::string_view kLocalUnreachable = "could not reach kiv-service; is it running?";
inline constexpr std::string_view kInvalidLocalReply = "invalid response from local service";
inline constexpr std::string_view kBadLocalToken = "local service token contains invalid characters";
inline constexpr std::chrono::seconds kLocalRequestLimit{30};

// `token` is the service's bearer token: never print it or put it in a message.
struct LocalEndpoint {
  std::string base;  // without trailing "/"
  std::string token;
};

// The home directory first (its failure ends the call even when both variables are set); then the
// base URL: KIV_LOCAL_URL when set and valid UTF-8 (empty included), else kDefaultLocalUrl, every
// trailing "/" removed; and the token: KIV_LOCAL_TOKEN exactly as set, else the home's service-token
// file, created when missing.
core::Result<LocalEndpoint> local_service_endpoint();

// A client whose every request carries "Authorization: Bearer {token}", within `limit` per request
// (zero: none). A token that cannot be a header value fails with kBadLocalToken.
core::Result<http::Client> local_http_client(std::string_view token,
                                             std::chrono::milliseconds limit = kLocalRequestLimit);

struct LocalClient {
  std::string base;
  http::Client http;
};

// local_service_endpoint, then local_http_client; the token stays inside the client.
core::Result<LocalClient> local_service_client();

// `url` with the pair appended to its query ("?" starts it, "&" joins it): the key percent-encoded,
// the value in plain decimal. "/v1/files" and ("limit", 100) give "/v1/files?limit=100".
std::string add_query_param(std::string url, std::string_view key, std::uint64_t value);

// A reply of the service: its status, and its body or why the body could not be read.
struct LocalReply {
  unsigned status = 0;
  std::expected<std::string, std::string> body;
};

// Sends one request; kLocalUnreachable above the transport's text when no reply comes.
boost::asio::awaitable<core::Result<LocalReply>> send_local(const LocalClient& client,
                                                            http::ClientRequest request);

// The local reply rule: outside 2xx "local service returned {status line}: {body}" (the body as
// UTF-8 with invalid sequences replaced, empty when it could not be read); a 2xx body that cannot be
// read or does not read as T, kInvalidLocalReply above the reason.
template <class T>
core::Result<T> read_local_json(const LocalReply& reply) {
  if (reply.status < 200 || reply.status > 299) {
    const auto status = static_cast<std::uint16_t>(reply.status);
    return core::fail(core::Error::format("local service returned {}: {}", api::status_line(status),
                                          core::utf8_lossy(reply.body.value_or(std::string()))));
  }
  if (!reply.body)
    return core::fail(core::Error(reply.body.error()).context(std::string(kInvalidLocalReply)));
  auto record = json::from_text<T>(*reply.body);
  if (!record) return core::fail(core::Error(record.error().text()).context(std::string(kInvalidLocalReply)));
  return std::move(*record);
}

}  // namespace kiv::cli
