#pragma once
// The road to the centre, as the service's core, sync and watch use it: a Centre is the centre at one
// address, and a CentreSource gives the Centre for an address. network_centres() gives the real ones
// (NetworkCentre: HTTP and WebSocket over TLS); tests put centres of their own behind the same interface.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/push_result.hpp"
#include "http/client.hpp"
#include "http/ws_client.hpp"
#include "kiv-core/error.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/devices.hpp"
#include "kiv-sync/sync_state.hpp"

namespace kiv::centre_client {

// The centre at one address, which any number of operations may use at once. Failures are texts such as
// "server unreachable", "HTTP {}: {}" or "unexpected response body: {}".
class Centre {
 public:
  virtual ~Centre() = default;
  // Sends one batch to the centre's push route with the session token; the centre's answer, or why it
  // did not take the batch (push_result.hpp).
  virtual boost::asio::awaitable<PushResult> push(std::string_view token, sync::PushRequest batch) = 0;
  // One page of the centre's log after `since`, at most `limit` events.
  virtual boost::asio::awaitable<core::Result<sync::PullResponse>> pull(std::string_view token,
                                                                        std::int64_t since,
                                                                        std::uint32_t limit) = 0;
  // This device's cursor and the owner's high-water mark as the centre keeps them.
  virtual boost::asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state(
      std::string_view token) = 0;
  // The owner's devices as the centre lists them.
  virtual boost::asio::awaitable<core::Result<sync::DeviceListResponse>> devices(std::string_view token) = 0;
  // The emergency stop: read it, ask for one (scope and reason as given), lift the global one.
  virtual boost::asio::awaitable<core::Result<sync::ControlStateResponse>> control(
      std::string_view token) = 0;
  virtual boost::asio::awaitable<core::Result<sync::ControlStateResponse>> stop(
      std::string_view token, sync::StopScope scope, std::optional<std::string> reason) = 0;
  virtual boost::asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop(
      std::string_view token) = 0;
  // A short-lived voice session grant; its token is a credential.
  virtual boost::asio::awaitable<core::Result<sync::VoiceSessionGrant>> voice_session(
      std::string_view token) = 0;
  // Opens the live channel with this token; the token is never part of the error.
  virtual boost::asio::awaitable<core::Result<http::WsClient>> open_live(std::string_view token) = 0;
};

class CentreSource {
 public:
  virtual ~CentreSource() = default;
  // The centre at `server`; an unusable address fails. With `home`, every call of the centre runs there,
  // whoever awaits it: the connections a client keeps belong to one io_context, so each call finds
  // those the last one left.
  virtual core::Result<std::shared_ptr<Centre>> at(
      std::string_view server, std::optional<boost::asio::any_io_executor> home) const = 0;
};

// The centre over the network, each request naming the program in `user_agent`; certificates checked
// against the system's roots and `tls.extra_roots`.
std::shared_ptr<const CentreSource> network_centres(std::string user_agent, http::TlsOptions tls = {});

}  // namespace kiv::centre_client
