#include "server/serve.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "server/bind.hpp"
#include "server/routes/router.hpp"

namespace kiv::server {

http::ServerOptions centre_server_options() {
  http::ServerOptions options;
  options.threads = 0;
  options.body_limit = http::kDefaultBodyLimit;
  options.header_limit = 64 * 1024;
  options.idle_timeout = std::chrono::seconds(60);
  options.io_timeout = std::chrono::seconds(60);
  options.shutdown_timeout = std::chrono::seconds(10);
  options.masked_query_names = {"token"};
  options.log_server_errors = true;
  options.logger = kiv::log::get("http");
  return options;
}

core::Result<http::Server> bind_centre(std::string_view bind_text, const CentreState& state) {
  auto context = fmt::format("could not bind {}", bind_text);
  auto addresses = resolve_bind(bind_text);
  if (!addresses) return core::fail(core::Error(std::move(addresses.error())).context(context));
  if (addresses->empty()) return core::fail(core::Error("could not resolve to any address").context(context));

  std::string last_error;
  for (const auto& address : *addresses) {
    auto options = centre_server_options();
    options.address = address.address;
    options.port = address.port;
    auto server = http::Server::bind(build_centre_router(state), std::move(options));
    if (server) return std::move(*server);
    last_error = std::move(server.error());
    // The server's text repeats the address ("could not bind 0.0.0.0:8080: ..."); keep only the reason.
    if (auto colon = last_error.find(": "); last_error.starts_with("could not bind ") && colon != std::string::npos) {
      last_error.erase(0, colon + 2);
    }
  }
  return core::fail(core::Error(std::move(last_error)).context(context));
}

}  // namespace kiv::server
