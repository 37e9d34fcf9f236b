#include "server/serve.hpp"

#include <fmt/format.h>

#include "http/listen.hpp"
#include "log/log.hpp"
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
  auto listening = http::listen_on(bind_text, build_centre_router(state), centre_server_options());
  if (!listening) {
    return core::fail(
        core::Error(std::move(listening.error())).context(fmt::format("could not bind {}", bind_text)));
  }
  return std::move(listening->server);
}

}  // namespace kiv::server
