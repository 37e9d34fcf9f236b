#pragma once
// One request to kiv-service and its reply read by the local reply rule.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "cli/local_client.hpp"

namespace kiv::cli {

// `method` on the base URL and `path`; a body is sent as "application/json".
boost::asio::awaitable<core::Result<local_client::Reply>> local_request(
    const local_client::Client& client, std::string method, std::string path,
    std::optional<std::string> body = std::nullopt);

template <class T>
boost::asio::awaitable<core::Result<T>> local_json(const local_client::Client& client, std::string method,
                                                   std::string path,
                                                   std::optional<std::string> body = std::nullopt) {
  auto reply = co_await local_request(client, std::move(method), std::move(path), std::move(body));
  if (!reply) co_return core::fail(std::move(reply.error()));
  co_return read_local_json<T>(*reply);
}

// GET of `path` from a client made for this one request.
template <class T>
boost::asio::awaitable<core::Result<T>> local_get(std::string path) {
  auto client = local_service_client();
  if (!client) co_return core::fail(std::move(client.error()));
  co_return co_await local_json<T>(*client, "GET", std::move(path));
}

}  // namespace kiv::cli
