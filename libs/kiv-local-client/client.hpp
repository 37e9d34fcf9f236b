#pragma once
// The device's clients (the dashboard and the command line) of kiv-service on the same device: where
// it listens, its token, one request with that token and its reply read whole. What a failure is
// called is each program's own.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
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

// Sends the request and reads the whole body (within the HTTP client's body limit); no reply: the
// HTTP client's error.
boost::asio::awaitable<std::expected<Reply, http::ClientError>> exchange(const Client& client,
                                                                         http::ClientRequest request);

// "local service returned {status line}: {body}", the body's invalid UTF-8 replaced; no cause.
core::Error status_error(unsigned status, std::string_view body);

}  // namespace kiv::local_client
