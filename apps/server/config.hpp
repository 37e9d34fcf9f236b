#pragma once
// The centre's settings, read once from the environment at start-up and shared read-only.
// DATABASE_URL, the enrolment token and the voice provider token are secrets: never log or print them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"

namespace kiv::server {

struct CentreConfig {
  bool allow_insecure_defaults = false;
  std::string bind = "0.0.0.0:8080";
  std::string database_url;
  std::string enrollment_token;
  std::string owner_name = "Kiv's owner";
  std::int64_t session_ttl_hours = 720;
  std::int64_t challenge_ttl_seconds = 120;
  std::uint32_t db_max_connections = 10;  // 0 is raised to 1 by the pool
  std::optional<std::string> voice_provider_token;
  std::int64_t voice_session_ttl_seconds = 300;
};

// Bounds of the lifetimes, so that an expiry computed from them always lies in range and in the future.
inline constexpr std::int64_t kMaxSessionTtlHours = 87'600;  // ten years
inline constexpr std::int64_t kMaxChallengeTtlSeconds = 3'600;
inline constexpr std::int64_t kMaxVoiceSessionTtlSeconds = 3'600;

// The raw value of an environment variable as the process has it; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// Receives the warnings of reading (the development-token notice).
using WarningSink = std::function<void(std::string_view message)>;

// Reads the settings in order; the first failure ends reading with "configuration is invalid" and the
// setting's own message beneath it. A value that is not valid UTF-8 counts as unset.
core::Result<CentreConfig> read_config(const EnvLookup& env, const WarningSink& warn);

// What makes `config`'s enrolment token serve loopback addresses only, as the refusals name it: "the
// development enrolment token" (the build's, however it was given) or "an enrolment token shorter than
// 16 characters" (taken only under insecure defaults). None when the token may serve any address.
std::optional<std::string_view> loopback_only_token(const CentreConfig& config);

// read_config over the process environment.
std::optional<std::string> process_env(const char* name);

}  // namespace kiv::server
