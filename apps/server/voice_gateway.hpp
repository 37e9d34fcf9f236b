#pragma once
// The voice-session issuer, chosen once at start-up and never replaced: the provider's when a
// provider token is configured, else one that refuses every request. Issuing sessions comes with the
// voice route.

#include <cstdint>
#include <memory>
#include <string>

#include "server/config.hpp"
#include "kiv-sync/control.hpp"

namespace kiv::server {

class VoiceGateway {
 public:
  virtual ~VoiceGateway() = default;
  virtual bool configured() const = 0;
};

// `credential` is the provider token as given: a secret.
class ProviderVoiceGateway final : public VoiceGateway {
 public:
  ProviderVoiceGateway(std::string credential, std::int64_t lifetime_seconds, sync::VoiceSessionKind kind)
      : credential_(std::move(credential)), lifetime_seconds_(lifetime_seconds), kind_(kind) {}
  bool configured() const override { return true; }
  const std::string& credential() const { return credential_; }
  std::int64_t lifetime_seconds() const { return lifetime_seconds_; }
  sync::VoiceSessionKind kind() const { return kind_; }

 private:
  std::string credential_;
  std::int64_t lifetime_seconds_;
  sync::VoiceSessionKind kind_;
};

class UnconfiguredVoiceGateway final : public VoiceGateway {
 public:
  bool configured() const override { return false; }
};

// A ProviderVoiceGateway (realtime, the configured lifetime) when a provider token is present.
std::shared_ptr<const VoiceGateway> choose_voice_gateway(const CentreConfig& config);

}  // namespace kiv::server
