/*
 * Gives the fault tests a database server, a logged-in device and the sync requests they send to a
 * centre on the loopback address. Requests pass through one function that turns a missing answer
 * into status 0, which lets callers tell a centre that is down from one that refuses. Logging in
 * takes three requests in a fixed order, and the token from the last one authorises later pushes
 * and pulls. Failures come back as text or an empty result, so each test decides whether to skip,
 * retry or fail.
 */
#include "fault_support.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "http/client.hpp"
#include "json/value.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/signing.hpp"
#include "testing/blocking_fetch.hpp"

namespace kiv::server::test {

// On either failure `server_` stays null, so url() is empty and problem() holds the reason. Tests
// look for the word "missing" in that text to tell absent binaries from a server that would not
// start.
OwnPostgres::OwnPostgres() {
  if (!testing::postgres_binaries_present()) {
    problem_ = "PostgreSQL 15 binaries are missing";
    return;
  }
  auto started = testing::ThrowawayServer::start("kiv-fault-");
  if (!started) {
    problem_ = std::move(started.error());
    return;
  }
  server_ = std::move(*started);
}

namespace {

Reply call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
           const std::string& token, std::vector<std::pair<std::string, std::string>> headers) {
  // Built on the first call and then shared by all threads; the language guarantees a single
  // initialisation even when several pushers arrive together. A request gives up after 30 seconds.
  static const http::Client client = [] {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(30);
    return *http::Client::create(options);
  }();
  http::ClientRequest req;
  req.method = method;
  req.url = fmt::format("http://127.0.0.1:{}{}", port, target);
  // An empty token leaves the header out, as the enrolment and login requests need, since they run
  // before a token exists.
  if (!token.empty()) req.headers.add("Authorization", "Bearer " + token);
  for (auto& [k, v] : headers) req.headers.add(k, v);
  if (!body.empty()) req.headers.add("Content-Type", "application/json");
  req.body = body;
  auto reply = kiv::testing::fetch_blocking(client, std::move(req));
  // A refused connection, a cut one or a timeout all end here as status 0, which the push loops
  // treat as a reason to retry.
  if (!reply) return {};
  Reply r{reply->status, std::move(reply->body), {}};
  if (auto type = reply->headers.get("Content-Type")) r.content_type = std::string(*type);
  return r;
}

// The key is raw bytes, possibly with zeros among them, so the length is passed along and not
// found from a terminator.
std::string key_text(const identity::SigningKey& key) {
  auto pk = identity::public_key(key);
  return core::encode_base64(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
}

}  // namespace

Reply post(std::uint16_t port, const std::string& target, const std::string& body, const std::string& token,
           std::vector<std::pair<std::string, std::string>> headers) {
  return call(port, "POST", target, body, token, std::move(headers));
}

Reply get(std::uint16_t port, const std::string& target, const std::string& token) {
  return call(port, "GET", target, {}, token, {});
}

Env centre_env(const std::string& database_url, Env changes) {
  Env env{
      {"DATABASE_URL", database_url}, {"KIV_ENROLLMENT_TOKEN", kEnrolmentToken}, {"KIV_BIND", "127.0.0.1:0"}};
  // An entry in `changes` replaces the default of the same name or adds a new variable.
  for (auto& [k, v] : changes) env[k] = v;
  return env;
}

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // The whole text must be a number: "500" gives 500, while "500x" and "0" give the fallback.
  return (*end == '\0' && n > 0) ? static_cast<std::size_t>(n) : fallback;
}

// The signing key lives only in this call, so the device cannot log in again later; the tests
// carry on with the returned token. On failure `problem` is filled and the token is empty.
DeviceLogin enrol_and_log_in(std::uint16_t port, const std::string& name) {
  DeviceLogin login;
  auto key = identity::generate_signing_key();
  if (!key) return {{}, {}, "no signing key"};
  const json::Value enrolment{{"name", name}, {"platform", "linux"}, {"public_key", key_text(*key)}};
  auto enrolled =
      post(port, "/v1/devices/enroll", enrolment.dump(), {}, {{"x-kiv-enrollment-token", kEnrolmentToken}});
  if (enrolled.status != 200) return {{}, {}, fmt::format("enrol: {} {}", enrolled.status, enrolled.body)};
  login.id = json::Value::parse(enrolled.body)["device"]["id"].get<std::string>();

  auto challenge = post(port, "/v1/auth/challenge", json::Value{{"device_id", login.id}}.dump());
  if (challenge.status != 200)
    return {{}, {}, fmt::format("challenge: {} {}", challenge.status, challenge.body)};
  const auto c = json::Value::parse(challenge.body);
  auto bytes = core::decode_base64(c["challenge"].get<std::string>());
  if (!bytes) return {{}, {}, "challenge is not base64"};
  // The signature covers the decoded challenge bytes together with the device id, so the id from
  // the enrolment answer is needed first.
  auto sig = identity::sign_challenge(*key, *core::parse_uuid(login.id), *bytes);
  const json::Value proof{{"challenge_id", c["challenge_id"]},
                          {"signature", core::encode_base64(std::string_view(
                                            reinterpret_cast<const char*>(sig.data()), sig.size()))}};
  auto verified = post(port, "/v1/auth/verify", proof.dump());
  if (verified.status != 200) return {{}, {}, fmt::format("verify: {} {}", verified.status, verified.body)};
  login.token = json::Value::parse(verified.body)["session_token"].get<std::string>();
  return login;
}

std::vector<std::string> fresh_event_ids(std::size_t count) {
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ids.push_back(core::new_id().to_string());
  return ids;
}

// Covers ids[from] up to but not including ids[to]. Entity ids are new on each call, so two bodies
// for the same range share event ids but are not the same text.
std::string push_body(const std::vector<std::string>& ids, std::size_t from, std::size_t to) {
  std::string body = R"({"events":[)";
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) body += ',';
    // Doubled braces stand for single ones in the format text. Event 7 gets the wall time
    // 1700000000007.
    body += fmt::format(
        R"({{"event_id":"{}","entity_type":"task","entity_id":"{}","op":"create","hlc_wall_ms":{},"hlc_counter":0,)"
        R"("payload":{{"n":{}}}}})",
        ids[i], core::new_id().to_string(), 1700000000000 + static_cast<std::int64_t>(i), i);
  }
  body += "]}";
  return body;
}

std::optional<std::vector<PulledEvent>> pull_all(std::uint16_t port, const std::string& token, unsigned limit,
                                                 std::string* problem) {
  std::vector<PulledEvent> events;
  std::int64_t since = 0;
  while (true) {
    auto reply = get(port, fmt::format("/v1/sync/pull?since={}&limit={}", since, limit), token);
    if (reply.status != 200) {
      if (problem) *problem = fmt::format("pull since {}: {} {}", since, reply.status, reply.body);
      return std::nullopt;
    }
    // Parsing without exceptions yields a discarded value for broken text, which is then reported
    // through `problem`.
    const auto page = json::Value::parse(reply.body, nullptr, false);
    if (page.is_discarded() || !page.contains("events")) {
      if (problem) *problem = "pull reply does not read: " + reply.body.substr(0, 200);
      return std::nullopt;
    }
    for (const auto& e : page["events"]) {
      events.push_back({e["seq"].get<std::int64_t>(), e["device_id"].get<std::string>(),
                        e["event_id"].get<std::string>()});
    }
    // The next page starts from the position the server returned, not from a count of events, so
    // gaps in the sequence numbers do no harm.
    since = page["next_seq"].get<std::int64_t>();
    if (!page["has_more"].get<bool>()) return events;
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kiv::server::test
