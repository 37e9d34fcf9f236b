#pragma once
// The device's client of the centre, built from the saved session's address; the service keeps one
// for as long as that address stays (local/base/kept_centre_client.hpp).
// Every request carries the session token as a bearer token; every reply goes through one check that
// turns it into the expected record or an error text ("server unreachable", "could not read response
// body", "{message} ({code})", "HTTP {status}: {body}", "unexpected response body: {body}").

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/push_result.hpp"
#include "http/client.hpp"
#include "http/ws_client.hpp"
#include "json/value.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/devices.hpp"
#include "kiv-sync/sync_state.hpp"

namespace kiv::centre_client {

inline constexpr std::chrono::seconds kRequestLimit{30};
// Connections to the centre kept open between requests, at most this many on each io_context.
inline constexpr std::size_t kKeptConnections = 4;

struct CentreClient {
  std::string base;  // the centre's address without trailing "/"; begins with "http://" or "https://"
  http::Client http;
};

// Trims every trailing "/" and refuses an address that then does not begin with "http://" or
// "https://" ("server URL must start with http:// or https://"). Every request names the calling
// program in `user_agent` ("kiv-cli/0.1.0", "kiv-service/0.1.0"). Certificates and host names are
// checked against the system's roots, plus `tls.extra_roots`.
core::Result<CentreClient> centre_client(std::string_view server, std::string_view user_agent,
                                         http::TlsOptions tls = {});

// The live channel: the base address with "https" turned into "wss" and "http" into "ws", then
// "/v1/ws?token=" and the percent-encoded token. Never log or show it whole: the token is in it.
std::string ws_url_from_base(const CentreClient& client, std::string_view token);

// Opens the live channel at ws_url_from_base with the client's TLS settings. Failure: "could not
// connect to {address without its query}" above the WebSocket client's error; the token never shows.
boost::asio::awaitable<core::Result<http::WsClient>> open_live_channel(const CentreClient& client,
                                                                       std::string token);

// The centre's operations. Tokens are passed by value so that a caller's temporaries may end before
// the request does.
boost::asio::awaitable<PushResult> push_events(const CentreClient& client, std::string token,
                                               sync::PushRequest batch);
boost::asio::awaitable<core::Result<sync::PullResponse>> pull_page(const CentreClient& client,
                                                                   std::string token, std::int64_t since,
                                                                   std::uint32_t limit);
boost::asio::awaitable<core::Result<sync::DeviceListResponse>> list_devices(const CentreClient& client,
                                                                            std::string token);
boost::asio::awaitable<core::Result<sync::RevokeDeviceResponse>> revoke_device(const CentreClient& client,
                                                                               std::string token,
                                                                               core::Uuid device_id);

// Enrolment carries the owner's enrolment token in its own header and no session.
inline constexpr std::string_view kEnrollmentTokenHeader = "x-kiv-enrollment-token";
boost::asio::awaitable<core::Result<sync::EnrollDeviceResponse>> enroll_device(
    const CentreClient& client, std::string enrollment_token, sync::EnrollDeviceRequest request);
// The login exchange, without a session. The session reply is read without quoting its body.
boost::asio::awaitable<core::Result<sync::ChallengeResponse>> request_challenge(const CentreClient& client,
                                                                                core::Uuid device_id);
boost::asio::awaitable<core::Result<sync::SessionResponse>> verify_challenge(const CentreClient& client,
                                                                             sync::VerifyRequest request);
// Ends the session on the centre; the reply may be any JSON value.
boost::asio::awaitable<core::Result<json::Value>> logout(const CentreClient& client, std::string token);

// What the centre reports about itself: meta and health need no session; the sync state is this
// device's, any JSON value as it comes.
boost::asio::awaitable<core::Result<sync::MetaResponse>> read_meta(const CentreClient& client);
boost::asio::awaitable<core::Result<json::Value>> read_health(const CentreClient& client);
boost::asio::awaitable<core::Result<json::Value>> read_sync_state(const CentreClient& client,
                                                                  std::string token);
// The same, read as its record.
boost::asio::awaitable<core::Result<sync::SyncStateResponse>> sync_state(const CentreClient& client,
                                                                         std::string token);
boost::asio::awaitable<core::Result<sync::ControlStateResponse>> control_state(const CentreClient& client,
                                                                               std::string token);
// POST /v1/control/stop with {"reason": text or null, "scope": "global" | "local"}.
boost::asio::awaitable<core::Result<sync::ControlStateResponse>> send_stop_request(
    const CentreClient& client, std::string token, sync::StopScope scope, std::optional<std::string> reason);
boost::asio::awaitable<core::Result<sync::ControlStateResponse>> clear_stop(const CentreClient& client,
                                                                            std::string token);
boost::asio::awaitable<core::Result<sync::VoiceSessionGrant>> request_voice_session(
    const CentreClient& client, std::string token);

}  // namespace kiv::centre_client
