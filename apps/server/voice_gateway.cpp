#include "server/voice_gateway.hpp"

#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"

namespace kiv::server {

std::expected<sync::VoiceSessionGrant, core::ErrorKind> ProviderVoiceGateway::issue_session() const {
  std::string token = credential_;
  // Nothing is called: the credential is the configured token, which start-up takes only when it is
  // not blank. A gateway built with a blank one has nothing to grant.
  if (core::is_blank(token))
    return std::unexpected(core::ErrorKind::unavailable("voice gateway holds an empty credential"));
  if (lifetime_seconds_ < 1 || lifetime_seconds_ > kMaxVoiceSessionTtlSeconds)
    return std::unexpected(core::ErrorKind::invalid_input("voice session lifetime must be 1-3600 seconds"));
  auto expires = core::now_utc();
  expires.seconds += lifetime_seconds_;
  return sync::VoiceSessionGrant{std::move(token), expires, kind_};
}

std::expected<sync::VoiceSessionGrant, core::ErrorKind> UnconfiguredVoiceGateway::issue_session() const {
  return std::unexpected(core::ErrorKind::unavailable("voice provider is not configured"));
}

}  // namespace kiv::server
