#pragma once
// The voice-session issuer, chosen once at start-up and never replaced: the provider's when a
// provider token is configured, else one that refuses every request. Immutable, so shared by all
// requests without a lock; issuing does no input or output.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kiv-core/error.hpp"
#include "kiv-sync/control.hpp"
#include "server/config.hpp"

namespace kiv::server {

struct VoiceGateway {
  // The provider token as given: a secret, never logged nor put in an error text. None: the provider is
  // not configured.
  std::optional<std::string> credential;
  std::int64_t lifetime_seconds = 300;
  sync::VoiceSessionKind kind = sync::VoiceSessionKind::Realtime;
};

// A fresh grant, or the shared error value saying why there is none: Unavailable "voice provider is not
// configured" without a credential, Unavailable "voice gateway holds an empty credential" for a blank
// one, then InvalidInput "voice session lifetime must be 1-3600 seconds"; else the credential as
// configured, expiring the lifetime after now (the fraction of a second kept), with the gateway's kind.
std::expected<sync::VoiceSessionGrant, core::ErrorKind> issue_voice_session(const VoiceGateway& gateway);

// The provider token (realtime, the configured lifetime) when one is present, else no credential.
std::shared_ptr<const VoiceGateway> choose_voice_gateway(const CentreConfig& config);

}  // namespace kiv::server
