#pragma once
// The voice-session issuer, chosen once at start-up and never replaced: the provider's when a
// provider token is configured, else one that refuses every request. Immutable, so shared by all
// requests without a lock; issuing does no input or output.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "kiv-core/error.hpp"
#include "kiv-sync/control.hpp"
#include "server/config.hpp"

namespace kiv::server {

class VoiceGateway {
 public:
  virtual ~VoiceGateway() = default;
  // A fresh grant, or the shared error value saying why there is none.
  virtual std::expected<sync::VoiceSessionGrant, core::ErrorKind> issue_session() const = 0;
};

// `credential` is the provider token as given: a secret, never logged nor put in an error text.
class ProviderVoiceGateway final : public VoiceGateway {
 public:
  ProviderVoiceGateway(std::string credential, std::int64_t lifetime_seconds, sync::VoiceSessionKind kind)
      : credential_(std::move(credential)), lifetime_seconds_(lifetime_seconds), kind_(kind) {}
  // Unavailable "voice gateway holds an empty credential" for a blank credential, then InvalidInput
  // "voice session lifetime must be 1-3600 seconds"; else the credential as configured, expiring the
  // lifetime after now (the fraction of a second kept), with the gateway's kind.
  std::expected<sync::VoiceSessionGrant, core::ErrorKind> issue_session() const override;

 private:
  std::string credential_;
  std::int64_t lifetime_seconds_;
  sync::VoiceSessionKind kind_;
};

class UnconfiguredVoiceGateway final : public VoiceGateway {
 public:
  // Always Unavailable "voice provider is not configured".
  std::expected<sync::VoiceSessionGrant, core::ErrorKind> issue_session() const override;
};

// A ProviderVoiceGateway (realtime, the configured lifetime) when a provider token is present.
std::shared_ptr<const VoiceGateway> choose_voice_gateway(const CentreConfig& config);

}  // namespace kiv::server
