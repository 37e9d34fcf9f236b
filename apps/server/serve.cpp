/*
 * Sets the server's limits and binds its listen address, keeping a centre with a loopback-only
 * token off other addresses. That rule is applied twice: to the resolved addresses in
 * check_bind_reach, and to the address actually bound in bind_centre. Both build their refusal
 * with the same helper.
 */
#include "server/serve.hpp"

#include <fmt/format.h>

#include "http/listen.hpp"
#include "kiv-sync/protocol.hpp"
#include "log/log.hpp"
#include "server/routes/router.hpp"

namespace kiv::server {

namespace {

core::Error loopback_only_refusal(std::string_view bind_text, std::string_view token) {
  return core::Error(fmt::format("{} serves loopback addresses only (127.0.0.0/8, ::1); set "
                                 "KIV_ENROLLMENT_TOKEN to a token of 16 characters at least to listen on {}",
                                 token, bind_text))
      .context(fmt::format("refusing to listen on {} with {}", bind_text, token));
}

}  // namespace

http::ServerOptions centre_server_options() {
  http::ServerOptions options;
  options.threads = 0;
  options.body_limit = sync::kMaxBodyBytes;
  options.header_limit = 64 * 1024;
  options.idle_timeout = std::chrono::seconds(60);
  options.io_timeout = std::chrono::seconds(60);
  options.shutdown_timeout = std::chrono::seconds(10);
  options.masked_query_names = {"token"};
  options.log_server_errors = true;
  options.logger = kiv::log::get("http");
  return options;
}

core::Status check_bind_reach(const CentreConfig& config) {
  auto token = loopback_only_token(config);
  // An empty result means the configured token puts no limit on the address, so nothing needs
  // resolving.
  if (!token) return {};
  auto addresses = http::resolve_listen_address(config.bind);
  if (!addresses) return {};
  for (const auto& address : *addresses) {
    // A single outside address is enough: a name that resolves to both a loopback and an outside
    // address is refused, since either could be the one bound.
    if (!http::is_loopback(address)) return core::fail(loopback_only_refusal(config.bind, *token));
  }
  return {};
}

core::Result<http::Server> bind_centre(std::string_view bind_text, const CentreState& state) {
  auto listening = http::listen_on(bind_text, build_centre_router(state), centre_server_options());
  if (!listening) {
    return core::fail(
        core::Error(std::move(listening.error())).context(fmt::format("could not bind {}", bind_text)));
  }
  // A name may resolve otherwise by now than when it was checked.
  if (auto token = loopback_only_token(*state.config); token && !http::is_loopback(listening->address)) {
    // Returning here destroys the listening result, so the server never reaches the caller.
    return core::fail(loopback_only_refusal(bind_text, *token));
  }
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(listening->server);
}

}  // namespace kiv::server
