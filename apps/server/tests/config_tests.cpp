/*
 * Checks how the centre's settings are read from environment variables and which bind addresses a
 * weak enrolment token may serve. Each test builds an environment from base(), passes it through
 * read(), and looks at the resulting configuration or error together with the warnings given on
 * the way. The last test goes one step further and hands the configuration to check_bind_reach,
 * which runs on settings that have already loaded. No test touches the process environment, so
 * they do not depend on the machine or on one another.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>

#include "server/config.hpp"
#include "server/dev_enrollment_token.hpp"
#include "server/serve.hpp"

using namespace kiv;
using server::CentreConfig;

namespace {

using Env = std::map<std::string, std::string>;

// Exactly the minimum length, so one character fewer is the first refusal.
const std::string kToken = "0123456789abcdef";  // 16 characters

// Warnings are kept beside the result because they can be given even when reading fails.
struct Outcome {
  core::Result<CentreConfig> config;
  std::vector<std::string> warnings;
};

// Runs read_config against a map in place of the real environment. The map is taken by value and
// the lookup refers to it, which holds because read_config is done with it before this returns.
Outcome read(Env env) {
  // Result needs a value or an error from the start; this placeholder is overwritten by the next
  // statement.
  Outcome out{core::fail("unset"), {}};
  out.config = server::read_config(
      [&](const char* name) -> std::optional<std::string> {
        // A missing key gives nullopt, while a key with an empty value gives an empty string, so
        // tests can tell unset from empty.
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      [&](std::string_view w) { out.warnings.emplace_back(w); });
  return out;
}

// A working environment with `changes` applied; an empty value in `unset` removes a variable.
Env base(Env changes = {}) {
  Env env{{"DATABASE_URL", "postgres://kiv@127.0.0.1:5433/kiv_dev"}, {"KIV_ENROLLMENT_TOKEN", kToken}};
  // Replaces a default or adds a new variable. An empty value stays a set variable; tests that
  // need one absent erase it from the returned map.
  for (auto& [k, v] : changes) env[k] = v;
  return env;
}

}  // namespace

// Pins the defaults: with only the database URL and the token given, everything else must come out
// as below, with no warning.
TEST(CentreConfig, DefaultsWithOnlyTheRequiredSettings) {
  auto out = read(base());
  ASSERT_TRUE(out.config) << out.config.error().report();
  const auto& c = *out.config;
  EXPECT_FALSE(c.allow_insecure_defaults);
  EXPECT_EQ(c.bind, "0.0.0.0:8080");
  EXPECT_EQ(c.database_url, "postgres://kiv@127.0.0.1:5433/kiv_dev");
  EXPECT_EQ(c.enrollment_token, kToken);
  EXPECT_EQ(c.owner_name, "Kiv's owner");
  EXPECT_EQ(c.session_ttl_hours, 720);
  EXPECT_EQ(c.challenge_ttl_seconds, 120);
  EXPECT_EQ(c.db_max_connections, 10u);
  EXPECT_EQ(c.voice_provider_token, std::nullopt);
  EXPECT_EQ(c.voice_session_ttl_seconds, 300);
  EXPECT_TRUE(out.warnings.empty());
}

// Each case spoils one setting of a working environment, so the error can only come from that
// setting. The whole chain is compared, which fixes the wording an operator sees.
TEST(CentreConfig, FailuresNameTheSetting) {
  struct Case {
    Env env;
    std::string chain;  // joined by ": "
  };
  const std::string bad = "configuration is invalid: ";
  Env no_url = base();
  no_url.erase("DATABASE_URL");
  Env no_token = base();
  no_token.erase("KIV_ENROLLMENT_TOKEN");
  // Numbers fail in two stages. Text that is not a number of the target type gives "is invalid"
  // with the parse reason, and a number that parses but lies outside the range gives "must be
  // between". So -5 hours parses and fails the range, while -1 connections fails at the sign
  // because that type is unsigned. The overflow cases sit one past the limits: 9223372036854775808
  // is 2^63 and 4294967296 is 2^32.
  const std::vector<Case> cases = {
      {no_url, bad + "DATABASE_URL must be set (e.g. postgres://kiv@127.0.0.1:5433/kiv_dev): environment "
                     "variable not found"},
      {base({{"DATABASE_URL", "postgres://\xff"}}),
       bad + "DATABASE_URL must be set (e.g. postgres://kiv@127.0.0.1:5433/kiv_dev): environment variable "
             "was not valid unicode"},
      {no_token, bad + "KIV_ENROLLMENT_TOKEN must be set. Generate one with: openssl rand -base64 32"},
      {base({{"KIV_ENROLLMENT_TOKEN", " \t "}}),
       bad + "KIV_ENROLLMENT_TOKEN must be set. Generate one with: openssl rand -base64 32"},
      {base({{"KIV_ENROLLMENT_TOKEN", "0123456789abcde"}}),
       bad + "KIV_ENROLLMENT_TOKEN is too short (minimum 16 characters)"},
      // 15 characters in 30 bytes
      {base({{"KIV_ENROLLMENT_TOKEN", "ééééééééééééééé"}}),
       bad + "KIV_ENROLLMENT_TOKEN is too short (minimum 16 characters)"},
      {base({{"KIV_SESSION_TTL_HOURS", " 24"}}),
       bad + "KIV_SESSION_TTL_HOURS is invalid: invalid digit found in string"},
      {base({{"KIV_SESSION_TTL_HOURS", "+"}}),
       bad + "KIV_SESSION_TTL_HOURS is invalid: invalid digit found in string"},
      {base({{"KIV_SESSION_TTL_HOURS", "9223372036854775808"}}),
       bad + "KIV_SESSION_TTL_HOURS is invalid: number too large to fit in target type"},
      {base({{"KIV_SESSION_TTL_HOURS", "-9223372036854775809"}}),
       bad + "KIV_SESSION_TTL_HOURS is invalid: number too small to fit in target type"},
      {base({{"KIV_SESSION_TTL_HOURS", "-5"}}), bad + "KIV_SESSION_TTL_HOURS must be between 1 and 87600"},
      {base({{"KIV_SESSION_TTL_HOURS", "0"}}), bad + "KIV_SESSION_TTL_HOURS must be between 1 and 87600"},
      {base({{"KIV_SESSION_TTL_HOURS", "87601"}}), bad + "KIV_SESSION_TTL_HOURS must be between 1 and 87600"},
      {base({{"KIV_CHALLENGE_TTL_SECONDS", "12s"}}),
       bad + "KIV_CHALLENGE_TTL_SECONDS is invalid: invalid digit found in string"},
      {base({{"KIV_CHALLENGE_TTL_SECONDS", "0"}}),
       bad + "KIV_CHALLENGE_TTL_SECONDS must be between 1 and 3600"},
      {base({{"KIV_CHALLENGE_TTL_SECONDS", "3601"}}),
       bad + "KIV_CHALLENGE_TTL_SECONDS must be between 1 and 3600"},
      {base({{"KIV_DB_MAX_CONNECTIONS", "-1"}}),
       bad + "KIV_DB_MAX_CONNECTIONS is invalid: invalid digit found in string"},
      {base({{"KIV_DB_MAX_CONNECTIONS", "4294967296"}}),
       bad + "KIV_DB_MAX_CONNECTIONS is invalid: number too large to fit in target type"},
      {base({{"KIV_DB_MAX_CONNECTIONS", " 4"}}),
       bad + "KIV_DB_MAX_CONNECTIONS is invalid: invalid digit found in string"},
      {base({{"KIV_VOICE_SESSION_TTL_SECONDS", "0"}}),
       bad + "KIV_VOICE_SESSION_TTL_SECONDS must be between 1 and 3600"},
      {base({{"KIV_VOICE_SESSION_TTL_SECONDS", "3601"}}),
       bad + "KIV_VOICE_SESSION_TTL_SECONDS must be between 1 and 3600"},
      {base({{"KIV_VOICE_SESSION_TTL_SECONDS", "ten"}}),
       bad + "KIV_VOICE_SESSION_TTL_SECONDS is invalid: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto out = read(c.env);
    ASSERT_FALSE(out.config) << c.chain;
    // joined() links the outer message and its causes with ": ", so the case text covers every
    // level.
    EXPECT_EQ(out.config.error().joined(), c.chain);
  }
}

// The match is exact, with no trimming and no folding of case. Any other text, even one that is
// not valid UTF-8, leaves the flag off without an error, so a misspelling keeps the strict rules.
TEST(CentreConfig, InsecureDefaultsTakeOnlyTheExactSpellings) {
  for (const char* yes : {"1", "true", "TRUE", "yes"}) {
    auto out = read(base({{"KIV_ALLOW_INSECURE_DEFAULTS", yes}}));
    ASSERT_TRUE(out.config);
    EXPECT_TRUE(out.config->allow_insecure_defaults) << yes;
  }
  for (const char* no : {"True", "on", "yes ", " 1", "0", "", "\xff"}) {
    auto out = read(base({{"KIV_ALLOW_INSECURE_DEFAULTS", no}}));
    ASSERT_TRUE(out.config);
    EXPECT_FALSE(out.config->allow_insecure_defaults) << no;
  }
}

TEST(CentreConfig, InsecureDefaultsLiftTheTokenRules) {
  Env env = base({{"KIV_ALLOW_INSECURE_DEFAULTS", "1"}});
  env.erase("KIV_ENROLLMENT_TOKEN");
  auto dev = read(env);
  ASSERT_TRUE(dev.config);
  EXPECT_EQ(dev.config->enrollment_token, server::kDevEnrollmentToken);
  // The fallback is announced exactly once, so an operator can see that the built-in token is in
  // force.
  EXPECT_EQ(dev.warnings,
            std::vector<std::string>{"KIV_ENROLLMENT_TOKEN unset, using the insecure development token"});

  // A token of blanks counts as unset, just as it does under the strict rules, where it is an
  // error instead.
  env["KIV_ENROLLMENT_TOKEN"] = "   ";
  auto blank = read(env);
  ASSERT_TRUE(blank.config);
  EXPECT_EQ(blank.config->enrollment_token, server::kDevEnrollmentToken);

  // A token that was given is used as it is, however short, and brings no warning; only the
  // fallback does.
  env["KIV_ENROLLMENT_TOKEN"] = "short";
  auto shorter = read(env);
  ASSERT_TRUE(shorter.config);
  EXPECT_EQ(shorter.config->enrollment_token, "short");
  EXPECT_TRUE(shorter.warnings.empty());

  // The warning comes while reading, before a later setting fails.
  env.erase("KIV_ENROLLMENT_TOKEN");
  env["KIV_SESSION_TTL_HOURS"] = "x";
  auto failed = read(env);
  EXPECT_FALSE(failed.config);
  EXPECT_EQ(failed.warnings.size(), 1u);
}

// The expected shape is five words of four letters joined by hyphens: 5 * 4 + 4 = 24 characters.
TEST(CentreConfig, DevelopmentTokenIsFiveWordsOfTheBuild) {
  std::string_view token = server::kDevEnrollmentToken;
  // A build may supply a token of its own, to which this shape need not apply; length is what
  // tells the two apart.
  if (token.size() != 24) GTEST_SKIP() << "this build was given its own development token";
  int hyphens = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Each word and its hyphen take five places, so the hyphens fall at 4, 9, 14 and 19. The last
    // word ends at 23 and has none after it.
    if (i % 5 == 4) {
      EXPECT_EQ(token[i], '-');
      ++hyphens;
    } else {
      EXPECT_TRUE(token[i] >= 'a' && token[i] <= 'z') << token;
    }
  }
  EXPECT_EQ(hyphens, 4);
}

// Shows where blanks matter. Texts such as the tokens and the owner name keep theirs, a blank
// challenge lifetime falls back to its default, and the voice lifetime is trimmed before parsing.
// Session hours are not trimmed (" 24" is refused above), though a leading plus is accepted.
TEST(CentreConfig, ValuesAreKeptAsGiven) {
  auto out = read(base({{"KIV_BIND", "localhost:9000"},
                        {"KIV_ENROLLMENT_TOKEN", " token with blanks  "},
                        {"KIV_OWNER_NAME", "  "},
                        {"KIV_SESSION_TTL_HOURS", "+24"},
                        {"KIV_CHALLENGE_TTL_SECONDS", "  "},
                        {"KIV_DB_MAX_CONNECTIONS", "0"},
                        {"KIV_VOICE_PROVIDER_TOKEN", " pk-1 "},
                        {"KIV_VOICE_SESSION_TTL_SECONDS", " 600\t"}}));
  ASSERT_TRUE(out.config) << out.config.error().report();
  const auto& c = *out.config;
  EXPECT_EQ(c.bind, "localhost:9000");
  EXPECT_EQ(c.enrollment_token, " token with blanks  ");
  EXPECT_EQ(c.owner_name, "  ");
  EXPECT_EQ(c.session_ttl_hours, 24);
  EXPECT_EQ(c.challenge_ttl_seconds, 120);
  // Zero is kept here; centre_pool_options raises it to one when the pool is set up.
  EXPECT_EQ(c.db_max_connections, 0u);
  EXPECT_EQ(c.voice_provider_token, " pk-1 ");
  EXPECT_EQ(c.voice_session_ttl_seconds, 600);

  // Both ends of the range are allowed; 0 and 3601 are refused in the failure cases above.
  for (const char* edge : {"1", "3600"}) {
    auto v = read(base({{"KIV_VOICE_SESSION_TTL_SECONDS", edge}}));
    ASSERT_TRUE(v.config) << edge;
  }
  // A blank provider token becomes no token at all, which makes choose_voice_gateway pick the
  // unconfigured gateway.
  auto blank_voice =
      read(base({{"KIV_VOICE_PROVIDER_TOKEN", " \n "}, {"KIV_VOICE_SESSION_TTL_SECONDS", ""}}));
  ASSERT_TRUE(blank_voice.config);
  EXPECT_EQ(blank_voice.config->voice_provider_token, std::nullopt);
  EXPECT_EQ(blank_voice.config->voice_session_ttl_seconds, 300);

  // A value that is not valid UTF-8 counts as unset.
  auto odd = read(base({{"KIV_OWNER_NAME", "Ada \xc3"}, {"KIV_BIND", "\xfe:1"}}));
  // Such values do not fail the load: these two settings have defaults to fall back on.
  // DATABASE_URL has none, so there the same fault is an error.
  ASSERT_TRUE(odd.config);
  EXPECT_EQ(odd.config->owner_name, "Kiv's owner");
  EXPECT_EQ(odd.config->bind, "0.0.0.0:8080");
}

TEST(CentreConfig, TheDevelopmentTokenAndShortTokensServeLoopbackOnly) {
  struct Case {
    std::optional<std::string> token;  // none: unset, so the development token applies
    std::string bind;
    std::string refusal;  // empty: served
  };
  const std::string dev = "the development enrolment token";
  const std::string short_token = "an enrolment token shorter than 16 characters";
  // Builds the expected refusal. The bind text and the token's description each appear twice, as
  // the message first says what was refused and then why and how to change it.
  auto refused = [](const std::string& bind, const std::string& token) {
    return "refusing to listen on " + bind + " with " + token + ": " + token +
           " serves loopback addresses only (127.0.0.0/8, ::1); set KIV_ENROLLMENT_TOKEN to a token of 16 "
           "characters at least to listen on " +
           bind;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "127.0.0.1:8080", ""},
      {std::nullopt, "127.8.9.10:0", ""},
      {std::nullopt, "[::1]:8080", ""},
      {std::nullopt, "[::ffff:127.0.0.1]:8080", ""},
      {std::nullopt, "localhost:8080", ""},
      {"short", "127.0.0.1:0", ""},
      {"0123456789abcde", "[::1]:0", ""},
      {std::nullopt, "0.0.0.0:8080", refused("0.0.0.0:8080", dev)},
      {std::nullopt, "192.168.1.20:8080", refused("192.168.1.20:8080", dev)},
      {std::nullopt, "[::]:8080", refused("[::]:8080", dev)},
      {std::nullopt, "[::ffff:192.168.1.20]:8080", refused("[::ffff:192.168.1.20]:8080", dev)},
      {"short", "0.0.0.0:0", refused("0.0.0.0:0", short_token)},
      {"0123456789abcde", "10.0.0.7:8080", refused("10.0.0.7:8080", short_token)},
      {"0123456789abcde", "[::]:0", refused("[::]:0", short_token)},
      // 16 characters serve anywhere.
      {kToken, "0.0.0.0:8080", ""},
      {kToken, "192.168.1.20:8080", ""},
      {kToken, "[::]:8080", ""},
      // A text that does not resolve is left to the bind, which fails with its own reason.
      {std::nullopt, "nowhere", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind + " " + c.token.value_or("(development)"));
    // Insecure defaults are on for every case; without them a short or missing token would already
    // fail in read() and never reach the bind check.
    Env env = base({{"KIV_ALLOW_INSECURE_DEFAULTS", "1"}, {"KIV_BIND", c.bind}});
    if (c.token) {
      env["KIV_ENROLLMENT_TOKEN"] = *c.token;
    } else {
      env.erase("KIV_ENROLLMENT_TOKEN");
    }
    auto out = read(env);
    ASSERT_TRUE(out.config) << out.config.error().report();
    auto checked = server::check_bind_reach(*out.config);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().joined();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().joined(), c.refusal);
    }
  }

  // Without insecure defaults a token is 16 characters at least; the development token given as one
  // is still the build's.
  auto own = read(base({{"KIV_BIND", "0.0.0.0:8080"}}));
  ASSERT_TRUE(own.config);
  EXPECT_TRUE(server::check_bind_reach(*own.config));
  // Insecure defaults are off here, so the refusal follows from the token's value and not from
  // that flag or from the fallback.
  auto given = read(base(
      {{"KIV_BIND", "0.0.0.0:8080"}, {"KIV_ENROLLMENT_TOKEN", std::string(server::kDevEnrollmentToken)}}));
  ASSERT_TRUE(given.config);
  auto refusal = server::check_bind_reach(*given.config);
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error().joined(), refused("0.0.0.0:8080", dev));
}
