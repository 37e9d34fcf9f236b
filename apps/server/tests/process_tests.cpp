// The real program against a real PostgreSQL: start-up, its failures, the routes and shutdown.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <pqxx/pqxx>

#include "json/api.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/token.hpp"
#include "kiv-store/schema.hpp"
#include "kiv-sync/control.hpp"
#include "server/dev_enrollment_token.hpp"
#include "testing/centre_process.hpp"
#include "testing/http_probe.hpp"
#include "testing/pg_server.hpp"
#include "testing/throwaway.hpp"

using namespace kiv;
using kiv::testing::CentreProcess;
using kiv::testing::Env;
using kiv::testing::run_to_end;

namespace {

const std::string kToken = "test-enrolment-token-0123";

class CentreTest : public kiv::testing::PgTest {
 protected:
  Env env(Env changes = {}) {
    Env e{{"DATABASE_URL", url}, {"KIV_ENROLLMENT_TOKEN", kToken}, {"KIV_BIND", "127.0.0.1:0"}};
    for (auto& [k, v] : changes) e[k] = v;
    return e;
  }
  std::string scalar(const std::string& sql) {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    auto r = tx.exec(sql);
    return r[0][0].is_null() ? "NULL" : r[0][0].c_str();
  }
  void exec(const std::string& sql) {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    tx.exec(sql);
  }
  void migrate() {
    pqxx::connection c(url);
    ASSERT_TRUE(store::apply_migrations(c));
  }
  std::vector<std::string> features(std::uint16_t port) {
    auto reply = kiv::testing::http(port, "GET", "/v1/meta");
    EXPECT_EQ(reply.status, 200u);
    auto meta = json::from_text<sync::MetaResponse>(reply.body);
    EXPECT_TRUE(meta) << reply.body;
    return meta ? meta->features : std::vector<std::string>{};
  }
};

// Everything after the log lines: the "Error: ..." report.
std::string report_of(const std::string& output) {
  auto at = output.find("Error: ");
  return at == std::string::npos ? output : output.substr(at);
}

const std::vector<std::string> kBaseFeatures = {"device_enrollment", "device_keys", "sync_log", "websocket",
                                                "emergency_stop"};

}  // namespace

TEST(CentreStartup, ConfigurationFailuresEndWithStatusOne) {
  struct Case {
    Env env;
    std::string report;
  };
  const std::string url = "postgres://kiv@127.0.0.1:1/none";
  const std::vector<Case> cases = {
      {{{"KIV_ENROLLMENT_TOKEN", kToken}},
       "Error: configuration is invalid\n\nCaused by:\n"
       "    0: DATABASE_URL must be set (e.g. postgres://kiv@127.0.0.1:5433/kiv_dev)\n"
       "    1: environment variable not found\n"},
      {{{"DATABASE_URL", url}},
       "Error: configuration is invalid\n\nCaused by:\n"
       "    KIV_ENROLLMENT_TOKEN must be set. Generate one with: openssl rand -base64 32\n"},
      {{{"DATABASE_URL", url}, {"KIV_ENROLLMENT_TOKEN", "too-short"}},
       "Error: configuration is invalid\n\nCaused by:\n"
       "    KIV_ENROLLMENT_TOKEN is too short (minimum 16 characters)\n"},
      {{{"DATABASE_URL", url}, {"KIV_ENROLLMENT_TOKEN", kToken}, {"KIV_SESSION_TTL_HOURS", " 24"}},
       "Error: configuration is invalid\n\nCaused by:\n"
       "    KIV_SESSION_TTL_HOURS is invalid: invalid digit found in string\n"},
      {{{"DATABASE_URL", url}, {"KIV_ENROLLMENT_TOKEN", kToken}, {"KIV_DB_MAX_CONNECTIONS", "4294967296"}},
       "Error: configuration is invalid\n\nCaused by:\n"
       "    KIV_DB_MAX_CONNECTIONS is invalid: number too large to fit in target type\n"},
      {{{"DATABASE_URL", url}, {"KIV_ENROLLMENT_TOKEN", kToken}, {"KIV_VOICE_SESSION_TTL_SECONDS", "3601"}},
       "Error: configuration is invalid\n\nCaused by:\n"
       "    KIV_VOICE_SESSION_TTL_SECONDS must be between 1 and 3600\n"},
  };
  for (const auto& c : cases) {
    auto [status, output] = run_to_end(c.env);
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(output, c.report);
  }

  // The development-token warning comes before a later setting fails; the token itself never shows.
  auto [status, output] = run_to_end(
      {{"DATABASE_URL", url}, {"KIV_ALLOW_INSECURE_DEFAULTS", "1"}, {"KIV_CHALLENGE_TTL_SECONDS", "soon"}});
  EXPECT_EQ(status, 1);
  EXPECT_NE(
      output.find("warning kiv-server: KIV_ENROLLMENT_TOKEN unset, using the insecure development token\n"),
      std::string::npos)
      << output;
  EXPECT_EQ(report_of(output),
            "Error: configuration is invalid\n\nCaused by:\n"
            "    KIV_CHALLENGE_TTL_SECONDS is invalid: invalid digit found in string\n");
  EXPECT_EQ(output.find(server::kDevEnrollmentToken), std::string::npos);
}

TEST(CentreStartup, ALoopbackOnlyTokenRefusesOtherAddressesBeforeAnythingOpens) {
  struct Case {
    Env env;
    std::string report;
  };
  // The database is never reached: the refusal comes first.
  const std::string url = "postgres://kiv@127.0.0.1:1/none";
  const std::string how =
      " serves loopback addresses only (127.0.0.0/8, ::1); set KIV_ENROLLMENT_TOKEN to a token of 16 "
      "characters at least to listen on ";
  const std::vector<Case> cases = {
      // KIV_BIND unset is 0.0.0.0:8080.
      {{{"DATABASE_URL", url}, {"KIV_ALLOW_INSECURE_DEFAULTS", "1"}},
       "Error: refusing to listen on 0.0.0.0:8080 with the development enrolment token\n\nCaused by:\n"
       "    the development enrolment token" +
           how + "0.0.0.0:8080\n"},
      {{{"DATABASE_URL", url}, {"KIV_ALLOW_INSECURE_DEFAULTS", "1"}, {"KIV_BIND", "192.168.1.20:8080"}},
       "Error: refusing to listen on 192.168.1.20:8080 with the development enrolment token\n\nCaused "
       "by:\n    the development enrolment token" +
           how + "192.168.1.20:8080\n"},
      {{{"DATABASE_URL", url},
        {"KIV_ALLOW_INSECURE_DEFAULTS", "true"},
        {"KIV_ENROLLMENT_TOKEN", "too-short"},
        {"KIV_BIND", "[::]:0"}},
       "Error: refusing to listen on [::]:0 with an enrolment token shorter than 16 characters\n\nCaused "
       "by:\n    an enrolment token shorter than 16 characters" +
           how + "[::]:0\n"},
  };
  for (const auto& c : cases) {
    auto [status, output] = run_to_end(c.env);
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(report_of(output), c.report);
    EXPECT_EQ(output.find("listening"), std::string::npos) << output;
    EXPECT_EQ(output.find(server::kDevEnrollmentToken), std::string::npos);
  }
}

TEST(CentreStartup, UnreachableDatabaseFailsAtThePoolStep) {
  // Port 1 on the loopback address refuses at once; the password never shows.
  auto started = std::chrono::steady_clock::now();
  auto [status, output] = run_to_end(
      {{"DATABASE_URL", "postgres://kiv:hunter2@127.0.0.1:1/kiv"}, {"KIV_ENROLLMENT_TOKEN", kToken}});
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(output.starts_with("Error: could not connect to PostgreSQL\n\nCaused by:\n    ")) << output;
  EXPECT_EQ(output.find("hunter2"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));

  auto [empty_status, empty_output] = run_to_end({{"DATABASE_URL", ""}, {"KIV_ENROLLMENT_TOKEN", kToken}});
  EXPECT_EQ(empty_status, 1);
  EXPECT_EQ(empty_output,
            "Error: could not connect to PostgreSQL\n\nCaused by:\n    DATABASE_URL is empty\n");
}

TEST_F(CentreTest, StartsServesAndStopsOnEitherSignal) {
  std::string owner_line;
  for (int sig : {SIGINT, SIGTERM}) {
    CentreProcess centre(env());
    auto port = centre.wait_listening();
    ASSERT_NE(port, 0) << centre.output();
    auto health = kiv::testing::http(port, "GET", "/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.header("Content-Type"), "application/json");
    EXPECT_TRUE(health.body.starts_with(R"({"database":true,"status":"ok","uptime_seconds":)"))
        << health.body;
    EXPECT_TRUE(health.body.ends_with(R"(,"version":"0.1.0","ws_connections":0})")) << health.body;

    centre.signal(sig);
    EXPECT_EQ(centre.wait_exit(), 0);
    auto out = centre.output();
    auto ready = out.find("info kiv-server: Kiv centre ready owner=");
    auto listening = out.find("info kiv-server: listening addr=127.0.0.1:" + std::to_string(port) +
                              " insecure_defaults=false\n");
    auto received = out.find("info kiv-server: shutdown signal received\n");
    auto stopped = out.find("info kiv-server: Kiv centre stopped uptime_seconds=");
    ASSERT_NE(ready, std::string::npos) << out;
    EXPECT_NE(out.find(" name=\"Kiv's owner\"\n", ready), std::string::npos) << out;
    EXPECT_LT(ready, listening);
    EXPECT_LT(listening, received);
    EXPECT_LT(received, stopped);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(out.find(kToken), std::string::npos);

    // The second start applies nothing and finds the same owner.
    auto line = out.substr(ready, out.find('\n', ready) - ready);
    line = line.substr(line.find("Kiv centre ready"));
    if (owner_line.empty()) {
      owner_line = line;
    } else {
      EXPECT_EQ(line, owner_line);
    }
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM _kiv_migrations"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM users"), "1");
}

TEST_F(CentreTest, SecondStartAppliesNothing) {
  {
    CentreProcess first(env());
    ASSERT_NE(first.wait_listening(), 0) << first.output();
  }
  auto installed = scalar(
      "SELECT string_agg(installed_at::text || execution_ms, ',' ORDER BY version) FROM _kiv_migrations");
  CentreProcess second(env());
  ASSERT_NE(second.wait_listening(), 0) << second.output();
  EXPECT_EQ(
      scalar(
          "SELECT string_agg(installed_at::text || execution_ms, ',' ORDER BY version) FROM _kiv_migrations"),
      installed);
}

TEST_F(CentreTest, ChangedMigrationTextIsRefused) {
  migrate();
  exec("UPDATE _kiv_migrations SET checksum = sha384('an older text') WHERE version = 1");
  auto [status, output] = run_to_end(env());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(report_of(output),
            "Error: migrations failed\n\nCaused by:\n    migration 1 was applied but its text has changed\n");
}

TEST_F(CentreTest, BlankOwnerNameFailsOnAFreshDatabase) {
  auto [status, output] = run_to_end(env({{"KIV_OWNER_NAME", "   "}}));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(
      report_of(output),
      "Error: could not initialise the owner account\n\nCaused by:\n"
      "    new row for relation \"users\" violates check constraint \"users_display_name_not_blank\"\n");
}

TEST_F(CentreTest, BusyPortFailsWithTheConfiguredText) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto text = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  auto [status, output] = run_to_end(env({{"KIV_BIND", text}}));
  close(fd);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(report_of(output),
            "Error: could not bind " + text + "\n\nCaused by:\n    Address already in use\n");

  auto [bad_status, bad_output] = run_to_end(env({{"KIV_BIND", "127.0.0.1"}}));
  EXPECT_EQ(bad_status, 1);
  EXPECT_EQ(report_of(bad_output),
            "Error: could not bind 127.0.0.1\n\nCaused by:\n    invalid socket address\n");
}

TEST_F(CentreTest, MetaListsTheFeaturesAvailableNow) {
  {
    CentreProcess centre(env());
    auto port = centre.wait_listening();
    ASSERT_NE(port, 0) << centre.output();
    auto reply = kiv::testing::http(port, "GET", "/v1/meta");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    auto meta = json::from_text<sync::MetaResponse>(reply.body);
    ASSERT_TRUE(meta) << reply.body;
    EXPECT_TRUE(reply.body.starts_with(R"({"name":"kiv-centre","protocol_version":1,"server_time":")"))
        << reply.body;
    EXPECT_EQ(meta->features, kBaseFeatures);
    auto drift = core::now_utc().seconds - meta->server_time.seconds;
    EXPECT_LE(std::abs(drift), 5);

    exec("UPDATE control_state SET global_stop = true");
    auto stopped = kBaseFeatures;
    stopped.push_back("global_stop_active");
    EXPECT_EQ(features(port), stopped);
  }
  {
    CentreProcess centre(env({{"KIV_VOICE_PROVIDER_TOKEN", "voice-secret"}}));
    auto port = centre.wait_listening();
    ASSERT_NE(port, 0) << centre.output();
    auto both = kBaseFeatures;
    both.push_back("global_stop_active");
    both.push_back("voice_session_grants");
    EXPECT_EQ(features(port), both);
    exec("UPDATE control_state SET global_stop = false");
    auto voice = kBaseFeatures;
    voice.push_back("voice_session_grants");
    EXPECT_EQ(features(port), voice);
    centre.signal(SIGINT);
    centre.wait_exit();
    EXPECT_EQ(centre.output().find("voice-secret"), std::string::npos);
  }
  {
    CentreProcess centre(env({{"KIV_VOICE_PROVIDER_TOKEN", "  \t "}}));
    auto port = centre.wait_listening();
    ASSERT_NE(port, 0) << centre.output();
    EXPECT_EQ(features(port), kBaseFeatures);
  }
}

TEST_F(CentreTest, RouteTableFallbackAndMethodRefusals) {
  CentreProcess centre(env());
  auto port = centre.wait_listening();
  ASSERT_NE(port, 0) << centre.output();
  const std::string unknown = R"({"error":{"code":"not_found","message":"unknown endpoint"}})";
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/v1/nothing", 404, unknown},  {"GET", "/", 404, unknown},
      {"GET", "/v1/devices/", 404, unknown}, {"POST", "/health/extra", 404, unknown},
      {"PATCH", "/v1/meta/", 404, unknown},  {"GET", "/v1/devices/abc/revoke", 405, ""},
      {"DELETE", "/v1/devices", 405, ""},    {"POST", "/health", 405, ""},
      {"PUT", "/v1/control/stop", 405, ""},  {"GET", "/v1/devices/abc/revoke/", 404, unknown},
  };
  for (const auto& c : cases) {
    auto reply = kiv::testing::http(port, c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
    }
  }
  // Built routes reach their handlers, which refuse a request without body or token themselves.
  const std::vector<std::pair<const char*, const char*>> built = {
      {"POST", "/v1/devices/enroll"},   {"GET", "/v1/devices"},
      {"POST", "/v1/devices/x/revoke"}, {"POST", "/v1/auth/challenge"},
      {"POST", "/v1/auth/verify"},      {"POST", "/v1/auth/logout"},
      {"POST", "/v1/sync/push"},        {"GET", "/v1/sync/pull"},
      {"GET", "/v1/sync/state"},        {"GET", "/v1/ws"},
      {"GET", "/v1/control"},           {"POST", "/v1/control/stop"},
      {"DELETE", "/v1/control/stop"},   {"POST", "/v1/voice/session"},
  };
  for (const auto& [method, target] : built) {
    auto reply = kiv::testing::http(port, method, target);
    EXPECT_TRUE(reply.status >= 400 && reply.status < 500 && reply.status != 404 && reply.status != 405)
        << method << " " << target << " → " << reply.status;
  }
  // A header block over the limit is refused before any route runs.
  auto big = kiv::testing::http(port, "GET", "/health", {{"X-Padding", std::string(70 * 1024, 'a')}});
  EXPECT_EQ(big.status, 431u);
}

TEST_F(CentreTest, TracingMasksTheTokenAndLogsNoHeader) {
  CentreProcess centre(env({{"DATABASE_URL", url}}));
  auto port = centre.wait_listening();
  ASSERT_NE(port, 0) << centre.output();
  // A live session of a device of the owner; without a provider token the voice route answers 503.
  const std::string device = core::new_id().to_string();
  const std::string header_token = "header-secret";
  std::string hex;
  for (auto b : identity::hash_session_token(header_token)) hex += fmt::format("{:02x}", b);
  exec(fmt::format(
      "INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) SELECT '{}', id, "
      "'laptop', 'linux', decode(repeat('07', 32), 'hex'), 'sha256:07' FROM users WHERE is_owner",
      device));
  exec(
      fmt::format("INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES ('{}', '{}', "
                  "decode('{}', 'hex'), now() + interval '1 hour')",
                  core::new_id().to_string(), device, hex));
  auto reply =
      kiv::testing::http(port, "POST", "/v1/voice/session?device=1&token=query-secret",
                         {{"Authorization", "Bearer " + header_token}, {"x-kiv-enrollment-token", kToken}});
  EXPECT_EQ(reply.status, 503u) << reply.body;
  // Answers of 5xx are logged at error level with the masked target.
  EXPECT_TRUE(centre.wait_for(
      "error http: request failed method=POST uri=/v1/voice/session?device=1&token=*** status=503"))
      << centre.output();
  EXPECT_EQ(kiv::testing::http(port, "GET", "/health").status, 200u);
  centre.signal(SIGINT);
  EXPECT_EQ(centre.wait_exit(), 0);
  auto out = centre.output();
  for (const std::string& secret : {std::string("query-secret"), std::string("header-secret"), kToken}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in " << out;
  }
  // Successful requests are traced at debug level only, which the default filter leaves out.
  EXPECT_EQ(out.find("/health"), std::string::npos) << out;
}

TEST_F(CentreTest, InsecureDefaultsUseTheDevelopmentTokenWithoutShowingIt) {
  CentreProcess centre(env({{"KIV_ALLOW_INSECURE_DEFAULTS", "yes"}, {"KIV_ENROLLMENT_TOKEN", " "}}));
  auto port = centre.wait_listening();
  ASSERT_NE(port, 0) << centre.output();
  EXPECT_TRUE(centre.wait_for("insecure_defaults=true\n"));
  auto out = centre.output();
  EXPECT_NE(out.find("KIV_ENROLLMENT_TOKEN unset, using the insecure development token"), std::string::npos);
  EXPECT_EQ(out.find(server::kDevEnrollmentToken), std::string::npos);
}

TEST_F(CentreTest, AShortTokenServesOnALoopbackName) {
  CentreProcess centre(env({{"KIV_ALLOW_INSECURE_DEFAULTS", "1"},
                            {"KIV_ENROLLMENT_TOKEN", "short"},
                            {"KIV_BIND", "localhost:0"}}));
  auto port = centre.wait_listening();
  ASSERT_NE(port, 0) << centre.output();
  EXPECT_EQ(kiv::testing::http(port, "GET", "/health").status, 200u);
}

TEST_F(CentreTest, FirstHousekeepingPassRunsAtStartup) {
  migrate();
  auto owner = core::new_id().to_string();
  auto device = core::new_id().to_string();
  exec("INSERT INTO users (id, display_name, is_owner) VALUES ('" + owner + "', 'Ada', true)");
  exec("INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) VALUES ('" + device +
       "', '" + owner + "', 'laptop', 'linux', decode(repeat('01', 32), 'hex'), 'sha256:00')");
  exec(
      "INSERT INTO auth_challenges (id, device_id, challenge, expires_at) VALUES "
      "(gen_random_uuid(), '" +
      device +
      "', decode(repeat('01', 32), 'hex'), now() - interval '61 minutes'), "
      "(gen_random_uuid(), '" +
      device + "', decode(repeat('02', 32), 'hex'), now() - interval '59 minutes')");
  exec(
      "INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES "
      "(gen_random_uuid(), '" +
      device +
      "', decode(repeat('01', 32), 'hex'), now() - interval '31 days'), "
      "(gen_random_uuid(), '" +
      device + "', decode(repeat('02', 32), 'hex'), now() - interval '29 days')");

  CentreProcess centre(env());
  EXPECT_TRUE(centre.wait_for("info kiv-server: pruned auth artifacts challenges=1 sessions=1\n"))
      << centre.output();
  EXPECT_EQ(scalar("SELECT count(*) FROM auth_challenges"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM device_sessions"), "1");
  // The existing owner keeps its name.
  EXPECT_TRUE(centre.wait_for("Kiv centre ready owner=" + owner + " name=\"Ada\"\n")) << centre.output();
}

TEST_F(CentreTest, HealthDegradesWhileTheDatabaseIsDownAndMetaStillAnswers) {
  // A server of this test's own, since it is stopped midway.
  auto own = kiv::testing::ThrowawayServer::start("kiv-health-");
  ASSERT_TRUE(own) << own.error();
  const std::string own_url = (*own)->url();

  CentreProcess centre(env({{"DATABASE_URL", own_url}}));
  auto port = centre.wait_listening();
  ASSERT_NE(port, 0) << centre.output();
  {
    pqxx::connection c(own_url);
    pqxx::nontransaction tx(c);
    tx.exec("UPDATE control_state SET global_stop = true");
  }
  auto stopped = kBaseFeatures;
  stopped.push_back("global_stop_active");
  EXPECT_EQ(features(port), stopped);

  ASSERT_TRUE((*own)->stop());
  auto health = kiv::testing::http(port, "GET", "/health");
  EXPECT_EQ(health.status, 503u);
  EXPECT_EQ(health.header("Content-Type"), "application/json");
  EXPECT_TRUE(health.body.starts_with(R"({"database":false,"status":"degraded","uptime_seconds":)"))
      << health.body;
  EXPECT_TRUE(health.body.ends_with(R"(,"version":"0.1.0","ws_connections":0})")) << health.body;
  // Without the control state, meta still answers, without the stop.
  EXPECT_EQ(features(port), kBaseFeatures);

  centre.signal(SIGINT);
  EXPECT_EQ(centre.wait_exit(), 0) << centre.output();
}
