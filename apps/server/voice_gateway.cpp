#include "server/voice_gateway.hpp"

#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"

namespace kiv::server {

std::expected<sync::VoiceSessionGrant, core::ErrorKind> issue_voice_session(const VoiceGateway& gateway) {
  if (!gateway.credential)
    return std::unexpected(core::ErrorKind::unavailable("voice provider is not configured"));
  // Nothing is called: the credential is the configured token, which start-up takes only when it is
  // not blank. A gateway built with a blank one has nothing to grant.
  if (core::is_blank(*gateway.credential))
    return std::unexpected(core::ErrorKind::unavailable("voice gateway holds an empty credential"));
  if (gateway.lifetime_seconds < 1 || gateway.lifetime_seconds > kMaxVoiceSessionTtlSeconds)
    return std::unexpected(core::ErrorKind::invalid_input("voice session lifetime must be 1-3600 seconds"));
  auto expires = core::now_utc();
  expires.seconds += gateway.lifetime_seconds;
  return sync::VoiceSessionGrant{*gateway.credential, expires, gateway.kind};
}

std::shared_ptr<const VoiceGateway> choose_voice_gateway(const CentreConfig& config) {
  return std::make_shared<const VoiceGateway>(VoiceGateway{
      config.voice_provider_token, config.voice_session_ttl_seconds, sync::VoiceSessionKind::Realtime});
}

}  // namespace kiv::server
