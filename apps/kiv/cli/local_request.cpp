/*
 * Builds the request from the client and the given parts, then awaits its reply; a failure or the
 * unparsed reply goes straight back to the caller, such as local_json, which reads it.
 */
#include "cli/local_request.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Result<local_client::Reply>> local_request(const local_client::Client& client,
                                                                        std::string method, std::string path,
                                                                        std::optional<std::string> body) {
  auto request = local_client::request(client, std::move(method), std::move(path), std::move(body));
  co_return co_await send_local(client, std::move(request));
}

}  // namespace kiv::cli
