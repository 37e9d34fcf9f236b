/*
 * Builds a CentreConfig from environment variables, reached through the EnvLookup it is given.
 * Each value passes through value_of, and a setting without a usable value keeps the struct's
 * default, except DATABASE_URL and the enrolment token, which have rules of their own. The
 * insecure-defaults flag must be read before the token, because it decides whether a short or
 * missing token is accepted. loopback_only_token later judges the finished config by the same
 * minimum length.
 */
#include "server/config.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

#include "kiv-core/env.hpp"
#include "kiv-core/text.hpp"
#include "server/dev_enrollment_token.hpp"

namespace kiv::server {

namespace {

constexpr std::string_view kDatabaseUrlMissing =
    "DATABASE_URL must be set (e.g. postgres://kiv@127.0.0.1:5433/kiv_dev)";
constexpr std::string_view kTokenMissing =
    "KIV_ENROLLMENT_TOKEN must be set. Generate one with: openssl rand -base64 32";
constexpr std::string_view kTokenShort = "KIV_ENROLLMENT_TOKEN is too short (minimum 16 characters)";
constexpr std::string_view kDevTokenWarning =
    "KIV_ENROLLMENT_TOKEN unset, using the insecure development token";
// Counted with count_chars, not in bytes. kTokenShort and the text in loopback_only_token spell
// out the 16 by hand, so they must change with it.
constexpr std::size_t kMinTokenChars = 16;

// A variable counts as unset when it is missing or not valid Unicode.
std::optional<std::string> value_of(const EnvLookup& env, const char* name) {
  auto raw = env(name);
  if (!raw || !core::is_utf8(*raw)) return std::nullopt;
  return raw;
}

core::Error invalid(std::string message) {
  return core::Error(std::move(message)).context("configuration is invalid");
}

// Blank leaves `out` as it is; otherwise the whole value (trimmed of white space first when `trim`) must
// be a decimal integer from 1 to max.
core::Status bounded_setting(const EnvLookup& env, const char* name, std::int64_t max, std::int64_t& out,
                             bool trim = false) {
  auto text = value_of(env, name);
  if (!text || core::is_blank(*text)) return {};
  auto parsed = core::parse_i64_text(trim ? core::trim_white_space(*text) : *text);
  if (!parsed) return core::fail(invalid(fmt::format("{} is invalid: {}", name, parsed.error())));
  // With a max of 3600, the value 3600 is taken, while 0 and 3601 are refused.
  if (*parsed < 1 || *parsed > max)
    return core::fail(invalid(fmt::format("{} must be between 1 and {}", name, max)));
  // Written only after both checks, so a refused value never reaches the config.
  out = *parsed;
  return {};
}

}  // namespace

// The development token is tested first, so it is named as such whatever its length. The views
// returned point at string literals and stay valid after the config is gone.
std::optional<std::string_view> loopback_only_token(const CentreConfig& config) {
  if (config.enrollment_token == kDevEnrollmentToken) return "the development enrolment token";
  if (core::count_chars(config.enrollment_token) < kMinTokenChars)
    return "an enrolment token shorter than 16 characters";
  return std::nullopt;
}

// A variable set to nothing comes back as an empty string, not as none. The text is copied because
// getenv's pointer may stop being valid once the environment changes.
std::optional<std::string> process_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

core::Result<CentreConfig> read_config(const EnvLookup& env, const WarningSink& warn) {
  CentreConfig config;

  // Only these four spellings switch it on: "True" or "YES" leaves it off without an error.
  if (auto v = value_of(env, "KIV_ALLOW_INSECURE_DEFAULTS")) {
    config.allow_insecure_defaults = *v == "1" || *v == "true" || *v == "TRUE" || *v == "yes";
  }

  if (auto v = value_of(env, "KIV_BIND")) config.bind = std::move(*v);

  auto url = value_of(env, "DATABASE_URL");
  // value_of gives none both for a missing variable and for bad UTF-8, so the raw lookup is asked
  // again to tell them apart.
  if (!url) {
    // The cause names why the variable counts as unset, never its value.
    std::string_view why =
        env("DATABASE_URL") ? "environment variable was not valid unicode" : "environment variable not found";
    return core::fail(core::Error(std::string(why))
                          .context(std::string(kDatabaseUrlMissing))
                          .context("configuration is invalid"));
  }
  // An empty URL passes here; run_centre refuses a blank one before it opens the pool.
  config.database_url = std::move(*url);

  auto token = value_of(env, "KIV_ENROLLMENT_TOKEN");
  // A token of white space alone is handled like a missing one. A real token is stored untrimmed,
  // so surrounding spaces are part of it and count towards its length.
  if (token && !core::is_blank(*token)) {
    // A token of 12 characters ends reading here by default; under insecure defaults it is kept,
    // and loopback_only_token then reports it.
    if (core::count_chars(*token) < kMinTokenChars && !config.allow_insecure_defaults) {
      return core::fail(invalid(std::string(kTokenShort)));
    }
    config.enrollment_token = std::move(*token);
  } else if (config.allow_insecure_defaults) {
    warn(kDevTokenWarning);
    config.enrollment_token = std::string(kDevEnrollmentToken);
  } else {
    return core::fail(invalid(std::string(kTokenMissing)));
  }

  if (auto v = value_of(env, "KIV_OWNER_NAME")) config.owner_name = std::move(*v);

  if (auto set = bounded_setting(env, "KIV_SESSION_TTL_HOURS", kMaxSessionTtlHours, config.session_ttl_hours);
      !set)
    return core::fail(std::move(set.error()));
  if (auto set = bounded_setting(env, "KIV_CHALLENGE_TTL_SECONDS", kMaxChallengeTtlSeconds,
                                 config.challenge_ttl_seconds);
      !set)
    return core::fail(std::move(set.error()));

  if (auto v = value_of(env, "KIV_DB_MAX_CONNECTIONS"); v && !core::is_blank(*v)) {
    // The limit passed is the largest 32-bit value, so the cast below cannot cut the number. Zero
    // is not refused here, unlike in bounded_setting.
    auto parsed = core::parse_u64_text(*v, std::numeric_limits<std::uint32_t>::max());
    if (!parsed)
      return core::fail(invalid(fmt::format("KIV_DB_MAX_CONNECTIONS is invalid: {}", parsed.error())));
    config.db_max_connections = static_cast<std::uint32_t>(*parsed);
  }

  if (auto v = value_of(env, "KIV_VOICE_PROVIDER_TOKEN"); v && !core::is_blank(*v)) {
    config.voice_provider_token = std::move(*v);
  }

  if (auto set = bounded_setting(env, "KIV_VOICE_SESSION_TTL_SECONDS", kMaxVoiceSessionTtlSeconds,
                                 config.voice_session_ttl_seconds, true);
      !set)
    return core::fail(std::move(set.error()));

  return config;
}

}  // namespace kiv::server
