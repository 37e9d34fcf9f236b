// Enrolment, login, logout, device listing and revocation against a real PostgreSQL, over loopback HTTP.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pqxx/pqxx>
#include <thread>

#include "http/client.hpp"
#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-identity/signing.hpp"
#include "kiv-store/login.hpp"
#include "server/serve.hpp"
#include "testing/blocking_fetch.hpp"
#include "testing/in_process_centre.hpp"
#include "testing/log_capture.hpp"

using namespace kiv;
using namespace std::chrono_literals;

namespace {

constexpr const char* kEnrollToken = "enrol-secret-for-tests";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The accessors parse the body afresh on each call. `code` and `message` expect the error shape,
// so they are meant for refused requests.
struct Reply {
  unsigned status = 0;
  std::string body;
  json::Value json() const { return json::Value::parse(body, nullptr, false); }
  std::string code() const { return json()["error"]["code"].get<std::string>(); }
  std::string message() const { return json()["error"]["message"].get<std::string>(); }
};

// Keeps the private key beside the id the server assigned, because signing a challenge takes both.
struct Enrolled {
  identity::SigningKey key;
  std::string id;
};

// Drives the routes the way a device does: enrol a key, ask for a challenge, sign it, verify it
// for a session token, then send that token as a bearer header. The helpers return the raw reply
// where a test may want to see a refusal, while `enrolled` and `login` expect success.
class IdentityRoutesTest : public kiv::testing::InProcessCentreTest {
 protected:
  void configure(server::CentreConfig& config) override {
    // `enroll` sends this same token by default. The owner name comes back as the user's display
    // name after a login.
    config.enrollment_token = kEnrollToken;
    config.owner_name = "Ada";
  }

  // With `json_body` false the body goes out without a Content-Type header. A failed fetch is
  // recorded as a test failure and gives a reply with status 0, so the caller can carry on to its
  // own checks.
  Reply call(const std::string& method, const std::string& target, Headers headers = {},
             std::string body = {}, bool json_body = true) {
    http::ClientRequest req;
    req.method = method;
    req.url = fmt::format("http://127.0.0.1:{}{}", port, target);
    for (auto& [k, v] : headers) req.headers.add(k, v);
    if (!body.empty() && json_body) req.headers.add("Content-Type", "application/json");
    req.body = std::move(body);
    auto reply = kiv::testing::fetch_blocking(*http::Client::create(), std::move(req));
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? Reply{reply->status, reply->body} : Reply{};
  }
  static Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  // The right token is sent unless the caller passes other headers; an empty list sends no token
  // at all.
  Reply enroll(const json::Value& body, Headers headers = {{"x-kiv-enrollment-token", kEnrollToken}}) {
    return call("POST", "/v1/devices/enroll", std::move(headers), body.dump());
  }
  // The key travels as padded base64, so its 32 raw bytes become 44 characters ending in one '='.
  static std::string key_text(const identity::SigningKey& key) {
    auto pk = identity::public_key(key);
    return core::encode_base64(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
  }
  Enrolled enrolled(const std::string& name) {
    auto key = identity::generate_signing_key();
    // Not an ASSERT, because GoogleTest's fatal assertions need a function that returns void.
    EXPECT_TRUE(key);
    auto reply = enroll({{"name", name}, {"platform", "linux"}, {"public_key", key_text(*key)}});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return Enrolled{std::move(*key), reply.json()["device"]["id"].get<std::string>()};
  }

  Reply challenge(const std::string& device_id) {
    return call("POST", "/v1/auth/challenge", {}, json::Value{{"device_id", device_id}}.dump());
  }
  // Signs the decoded challenge bytes together with the device id, not the base64 text. Key and id
  // are separate fields, so a test can pair one device's id with another's key.
  static std::string sign(const Enrolled& d, const std::string& challenge_b64) {
    auto bytes = core::decode_base64(challenge_b64);
    EXPECT_TRUE(bytes);
    auto sig = identity::sign_challenge(d.key, *core::parse_uuid(d.id), *bytes);
    return core::encode_base64(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
  }
  // Takes the signature as text and sends it unchanged, so malformed ones can be tried too.
  Reply verify(const std::string& challenge_id, const std::string& signature) {
    return call("POST", "/v1/auth/verify", {},
                json::Value{{"challenge_id", challenge_id}, {"signature", signature}}.dump());
  }
  // A full login; the session token.
  std::string login(const Enrolled& d) {
    auto c = challenge(d.id);
    EXPECT_EQ(c.status, 200u) << c.body;
    auto v = verify(c.json()["challenge_id"], sign(d, c.json()["challenge"]));
    EXPECT_EQ(v.status, 200u) << v.body;
    return v.json()["session_token"].get<std::string>();
  }
  // The count comes back as text, so callers compare it with "1" and not with a number.
  std::string audit_count(const std::string& action) {
    return scalar("SELECT count(*) FROM audit_logs WHERE action = '" + action + "'");
  }
};

TEST_F(IdentityRoutesTest, EnrolLoginGuardedRequestLogoutAndTheTokenIsRefused) {
  // The spaces around the name must be gone from the stored row.
  auto laptop = enrolled("  laptop  ");
  EXPECT_EQ(scalar("SELECT name || ' ' || status FROM devices WHERE id = '" + laptop.id + "'"),
            "laptop trusted");
  EXPECT_EQ(audit_count("device.enrolled"), "1");
  EXPECT_EQ(scalar("SELECT detail->>'status' FROM audit_logs WHERE action = 'device.enrolled'"), "trusted");

  auto c = challenge(laptop.id);
  ASSERT_EQ(c.status, 200u) << c.body;
  auto text = c.json()["challenge"].get<std::string>();
  // 32 bytes in base64 take 44 characters, and as 32 leaves a remainder of 2 when divided by 3,
  // exactly one of them is padding.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');

  auto v = verify(c.json()["challenge_id"], sign(laptop, text));
  ASSERT_EQ(v.status, 200u) << v.body;
  auto token = v.json()["session_token"].get<std::string>();
  // 43 characters is the length of 32 bytes in base64 without padding.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(v.json()["device"]["id"], laptop.id);
  EXPECT_FALSE(v.json()["device"].contains("last_seen_at"));  // the value from before this login
  EXPECT_EQ(v.json()["user"]["display_name"], "Ada");
  // The row has been updated by the login even though the answer above left the field out.
  EXPECT_NE(scalar("SELECT last_seen_at FROM devices WHERE id = '" + laptop.id + "'"), "NULL");
  EXPECT_EQ(audit_count("session.created"), "1");
  // The token must not be stored as its own plain bytes.
  EXPECT_EQ(
      scalar("SELECT count(*) FROM device_sessions WHERE token_hash = convert_to('" + token + "', 'UTF8')"),
      "0");

  auto list = call("GET", "/v1/devices", bearer(token));
  ASSERT_EQ(list.status, 200u) << list.body;
  ASSERT_EQ(list.json()["devices"].size(), 1u);
  EXPECT_EQ(list.json()["devices"][0]["name"], "laptop");

  // Logout must accept a body that isn't JSON and has no content type.
  auto out = call("POST", "/v1/auth/logout", bearer(token), "not json at all", false);
  ASSERT_EQ(out.status, 200u) << out.body;
  EXPECT_EQ(out.body, R"({"ok":true})");
  EXPECT_EQ(audit_count("session.revoked"), "1");
  // The revoked token is refused on a read route and on logout itself, so a second logout gives
  // 401 rather than another ok.
  for (auto target : {"/v1/devices", "/v1/auth/logout"}) {
    auto again = call(target == std::string("/v1/devices") ? "GET" : "POST", target, bearer(token));
    EXPECT_EQ(again.status, 401u);
    EXPECT_EQ(again.message(), "session is invalid, expired or revoked");
  }
  // Nothing of the token ever shows in an answer.
  EXPECT_EQ(out.body.find(token), std::string::npos);
}

TEST_F(IdentityRoutesTest, ChallengesAreSingleUseAndAWrongSignatureUsesThemUp) {
  auto laptop = enrolled("laptop");
  // This device lends its key to the wrong signature below. The key is moved out there, so the
  // phone can't sign anything afterwards.
  auto phone = enrolled("phone");
  auto c = challenge(laptop.id);
  ASSERT_EQ(c.status, 200u);
  // Signed with another device's key.
  auto bad = verify(c.json()["challenge_id"],
                    sign(Enrolled{std::move(phone.key), laptop.id}, c.json()["challenge"]));
  EXPECT_EQ(bad.status, 401u);
  EXPECT_EQ(bad.message(), "unauthorized: challenge signature did not verify");
  // The signature is right this time, yet the failed attempt has already consumed the challenge.
  auto good = verify(c.json()["challenge_id"], sign(laptop, c.json()["challenge"]));
  EXPECT_EQ(good.status, 401u);
  EXPECT_EQ(good.message(), "challenge is unknown, expired or already used");

  auto c2 = challenge(laptop.id);
  EXPECT_NE(c2.json()["challenge"], c.json()["challenge"]);
  EXPECT_EQ(verify(c2.json()["challenge_id"], sign(laptop, c2.json()["challenge"])).status, 200u);
  // Even a successful verification can't be repeated with the same challenge.
  auto reused = verify(c2.json()["challenge_id"], sign(laptop, c2.json()["challenge"]));
  EXPECT_EQ(reused.status, 401u);
  EXPECT_EQ(reused.message(), "challenge is unknown, expired or already used");

  // Signature texts that are not 64 bytes, or not base64.
  for (auto [sig, message] : std::vector<std::pair<std::string, std::string>>{
           {std::string(84, 'A'), "invalid input: signature must be 64 bytes"},
           {"@@@@", "invalid input: invalid base64: Invalid symbol 64, offset 0."}}) {
    // A new challenge each time, so that the refusal is about the signature text and not about a
    // used challenge. 84 'A's decode to 63 bytes, one short of 64; the 64 in the other message is
    // the character code of '@'.
    auto c3 = challenge(laptop.id);
    auto r = verify(c3.json()["challenge_id"], sig);
    EXPECT_EQ(r.status, 400u) << sig;
    EXPECT_EQ(r.code(), "invalid_input");
    EXPECT_EQ(r.message(), message);
  }

  // A well-formed id that no device has gives 404, while text that is no UUID at all gives 422
  // below.
  auto unknown = challenge(core::new_id().to_string());
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.message(), "unknown device");
  EXPECT_EQ(challenge("not-a-uuid").status, 422u);
}

TEST_F(IdentityRoutesTest, ADeviceHoldsABoundedNumberOfOpenChallengesTheOldestGivingWay) {
  auto laptop = enrolled("laptop");
  auto phone = enrolled("phone");
  auto oldest = challenge(laptop.id);
  ASSERT_EQ(oldest.status, 200u);
  Reply newest;
  // Together with the first one this asks for the limit plus 5 challenges, so the first must have
  // been pushed out by the end.
  for (std::size_t i = 0; i < store::kMaxOpenChallenges + 4; ++i) newest = challenge(laptop.id);
  ASSERT_EQ(newest.status, 200u);
  auto open = [&](const std::string& id) {
    return scalar("SELECT count(*) FROM auth_challenges WHERE consumed_at IS NULL AND device_id = '" + id +
                  "'");
  };
  EXPECT_EQ(open(laptop.id), std::to_string(store::kMaxOpenChallenges));
  // The signature is valid, but the challenge has been displaced. The answer is the same as for a
  // used or expired one.
  auto replaced = verify(oldest.json()["challenge_id"], sign(laptop, oldest.json()["challenge"]));
  EXPECT_EQ(replaced.status, 401u);
  EXPECT_EQ(replaced.message(), "challenge is unknown, expired or already used");
  EXPECT_EQ(verify(newest.json()["challenge_id"], sign(laptop, newest.json()["challenge"])).status, 200u);
  // Another device's challenges are its own.
  ASSERT_EQ(challenge(phone.id).status, 200u);
  // The laptop has filled its own limit, and this count shows that the limit is kept per device.
  EXPECT_EQ(open(phone.id), "1");
}

// Checks run from the outside in: the shape of the body, then the enrolment token, then the
// contents of the fields. Each step sends a request that passes the earlier checks, so its status
// shows which check answered.
TEST_F(IdentityRoutesTest, EnrolmentRefusalsInTheirOrder) {
  auto key = identity::generate_signing_key();
  ASSERT_TRUE(key);
  json::Value good{{"name", "laptop"}, {"platform", "linux"}, {"public_key", key_text(*key)}};

  // Body refusals come before the token.
  EXPECT_EQ(enroll({{"name", "x"}, {"platform", "linux"}}, {}).status, 422u);
  // The token and the JSON are both good; only the content type is absent, and that alone gives
  // 415.
  EXPECT_EQ(call("POST", "/v1/devices/enroll", {{"x-kiv-enrollment-token", kEnrollToken}}, good.dump(), false)
                .status,
            415u);

  // An absent header is 401, while a header with a wrong value is 403, as the loop below shows.
  auto missing = enroll(good, {});
  EXPECT_EQ(missing.status, 401u);
  EXPECT_EQ(missing.message(), "missing x-kiv-enrollment-token header");
  // The first value has the right length and differs in its last character, the second is shorter,
  // and the empty one still counts as a wrong token rather than a missing header.
  for (std::string wrong : {std::string("enrol-secret-for-testz"), std::string("short"), std::string()}) {
    auto r = enroll(good, {{"x-kiv-enrollment-token", wrong}});
    EXPECT_EQ(r.status, 403u) << wrong;
    EXPECT_EQ(r.message(), "enrolment token is not valid");
    EXPECT_EQ(r.body.find(kEnrollToken), std::string::npos);
  }

  struct Case {
    json::Value name;
    std::string public_key;
    std::string message;
  };
  std::string ok_name(64, 'n');
  // The blank name has no characters left after trimming, and 65 is one above the limit. The 45 in
  // the base64 message is the character code of '-', not a length. Keys of 31 and 33 bytes sit on
  // either side of the required 32.
  for (const auto& c : std::vector<Case>{
           {"   ", key_text(*key), "device name must be between 1 and 64 characters"},
           {std::string(65, 'n'), key_text(*key), "device name must be between 1 and 64 characters"},
           {"laptop", std::string(43, '-'), "invalid input: invalid base64: Invalid symbol 45, offset 0."},
           {"laptop", core::encode_base64(std::string(31, 'k')),
            "invalid input: public key must be 32 bytes"},
           {"laptop", core::encode_base64(std::string(33, 'k')),
            "invalid input: public key must be 32 bytes"}}) {
    auto r = enroll({{"name", c.name}, {"platform", "linux"}, {"public_key", c.public_key}});
    EXPECT_EQ(r.status, 400u) << c.message;
    EXPECT_EQ(r.code(), "invalid_input");
    EXPECT_EQ(r.message(), c.message);
  }
  // None of the refusals above may leave a device row behind.
  EXPECT_EQ(scalar("SELECT count(*) FROM devices"), "0");

  // 64 two-byte characters, an unpadded key with a line break: accepted; the same key again keeps its id.
  std::string wide;
  // Makes 128 bytes but 64 characters, so it passes only if the limit counts characters.
  for (int i = 0; i < 64; ++i) wide += "é";
  // Drops the final '=' from the 44-character text and adds a line break; both must be tolerated.
  auto unpadded = key_text(*key).substr(0, 43) + "\n";
  auto first = enroll({{"name", wide}, {"platform", "linux"}, {"public_key", unpadded}});
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_TRUE(first.json()["device"]["capabilities"].is_null());
  // The public key decides which device this is. Enrolling it again updates the name and
  // capabilities in place and keeps the id and creation time.
  auto second = enroll({{"name", "renamed"},
                        {"platform", "server"},
                        {"public_key", key_text(*key)},
                        {"capabilities", {"voice"}}});
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_EQ(second.json()["device"]["id"], first.json()["device"]["id"]);
  EXPECT_EQ(second.json()["device"]["created_at"], first.json()["device"]["created_at"]);
  EXPECT_EQ(second.json()["device"]["name"], "renamed");
  EXPECT_EQ(second.json()["device"]["capabilities"], json::Value::array({"voice"}));
}

// The laptop revokes the phone, and the checks then follow what that does to sessions, login,
// repeated revocation, re-enrolment and the device list. The laptop's token is needed nearly to
// the end, so its own revocation comes last.
TEST_F(IdentityRoutesTest, RevocationEndsSessionsAndRefusesLogin) {
  auto laptop = enrolled("laptop");
  auto phone = enrolled("phone");
  auto laptop_token = login(laptop);
  auto phone_a = login(phone);
  auto phone_b = login(phone);
  {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    // Written straight into the table because a session that is already expired can't be had
    // through a login.
    tx.exec(
        "INSERT INTO device_sessions (id, device_id, token_hash, expires_at) VALUES (gen_random_uuid(), '" +
        phone.id + "', decode(repeat('ab', 32), 'hex'), now() - interval '1 hour')");
  }
  // Shows that the token worked before, so the 401 further down is due to the revocation.
  EXPECT_EQ(call("GET", "/v1/devices", bearer(phone_a)).status, 200u);

  // The id in upper case without hyphens names the same device.
  std::string plain;
  // `std::toupper` is undefined for negative values, hence the cast to unsigned char first.
  for (char ch : phone.id)
    if (ch != '-') plain += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto r = call("POST", "/v1/devices/" + plain + "/revoke", bearer(laptop_token));
  ASSERT_EQ(r.status, 200u) << r.body;
  // Two logins and the inserted row make three.
  EXPECT_EQ(r.json()["sessions_revoked"], 3);  // the expired one included
  EXPECT_EQ(scalar("SELECT count(*) FROM device_sessions WHERE device_id = '" + phone.id +
                   "' AND revoked_at IS NULL"),
            "0");
  EXPECT_EQ(r.json()["device"]["status"], "revoked");
  // The audit entry names both sides: the revoked phone is in the detail, and the laptop that
  // asked for it is in `device_id`.
  EXPECT_EQ(scalar("SELECT detail->>'target_device_id' FROM audit_logs WHERE action = 'device.revoked'"),
            phone.id);
  EXPECT_EQ(scalar("SELECT device_id FROM audit_logs WHERE action = 'device.revoked'"), laptop.id);

  for (const auto& t : {phone_a, phone_b}) EXPECT_EQ(call("GET", "/v1/devices", bearer(t)).status, 401u);
  // A revoked device is refused at the challenge already, with 403 rather than the 404 of an
  // unknown device.
  auto refused = challenge(phone.id);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.message(), "device is not trusted");
  // A repeat finds nothing left to revoke and gives 404 instead of a second success.
  auto twice = call("POST", "/v1/devices/" + phone.id + "/revoke", bearer(laptop_token));
  EXPECT_EQ(twice.status, 404u);
  EXPECT_EQ(twice.message(), "device not found or already revoked");

  // Re-enrolling the revoked key keeps it revoked; the list still shows it.
  auto again = enroll({{"name", "phone"}, {"platform", "android"}, {"public_key", key_text(phone.key)}});
  EXPECT_EQ(again.json()["device"]["status"], "revoked");
  auto list = call("GET", "/v1/devices", bearer(laptop_token));
  ASSERT_EQ(list.json()["devices"].size(), 2u);
  // The laptop enrolled first and must be listed first.
  EXPECT_EQ(list.json()["devices"][0]["id"], laptop.id);
  EXPECT_EQ(list.json()["devices"][1]["status"], "revoked");
  EXPECT_FALSE(list.json()["devices"][1].contains("revoked_at"));

  // A device of another user is out of reach.
  auto other_user = core::new_id().to_string();
  auto other_device = core::new_id().to_string();
  {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    tx.exec("INSERT INTO users (id, display_name, is_owner) VALUES ('" + other_user + "', 'Bob', false)");
    tx.exec("INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint) VALUES ('" +
            other_device + "', '" + other_user +
            "', 'x', 'linux', decode(repeat('07', 32), 'hex'), 'sha256:07')");
  }
  // Gives the same 404 as a device that doesn't exist, and the next check confirms that the row is
  // untouched.
  EXPECT_EQ(call("POST", "/v1/devices/" + other_device + "/revoke", bearer(laptop_token)).status, 404u);
  EXPECT_EQ(scalar("SELECT status FROM devices WHERE id = '" + other_device + "'"), "trusted");

  // With a valid session the malformed id is reported as 400. Without a token the same request
  // gives 401, so the session is checked before the id.
  auto bad_id = call("POST", "/v1/devices/nope/revoke", bearer(laptop_token));
  EXPECT_EQ(bad_id.status, 400u);
  EXPECT_EQ(bad_id.message(), "invalid input: invalid id: nope");
  EXPECT_EQ(call("POST", "/v1/devices/nope/revoke").status, 401u);

  // Self-revocation: answered, then the token is gone.
  EXPECT_EQ(call("POST", "/v1/devices/" + laptop.id + "/revoke", bearer(laptop_token)).status, 200u);
  // The device that made the request has cut off its own session.
  EXPECT_EQ(call("GET", "/v1/devices", bearer(laptop_token)).status, 401u);
  // One entry for the phone and one for the laptop; the refused attempts in between add none.
  EXPECT_EQ(audit_count("device.revoked"), "2");
}

TEST_F(IdentityRoutesTest, BearerHeaderForms) {
  auto laptop = enrolled("laptop");
  auto token = login(laptop);
  struct Case {
    // `nullopt` sends no Authorization header at all.
    std::optional<std::string> header;
    unsigned status;
  };
  // The scheme name is matched in any letter case, and extra spaces around the token are ignored.
  // A missing header, a scheme without a token, another scheme and a missing space all give the
  // same 401 message.
  for (const auto& c : std::vector<Case>{{"Bearer " + token, 200},
                                         {"bearer " + token, 200},
                                         {"BEARER " + token, 200},
                                         {"Bearer    " + token + "   ", 200},
                                         {std::nullopt, 401},
                                         {"Bearer", 401},
                                         {"Bearer    ", 401},
                                         {"Basic " + token, 401},
                                         {"Bearer" + token, 401}}) {
    Headers h;
    if (c.header) h.emplace_back("Authorization", *c.header);
    auto r = call("GET", "/v1/devices", h);
    EXPECT_EQ(r.status, c.status) << c.header.value_or("(none)");
    if (c.status == 401) {
      EXPECT_EQ(r.message(), "missing or malformed bearer token");
    }
  }
  // The header is well formed here, so the refusal comes from the session lookup and has a
  // different message.
  auto unknown = call("GET", "/v1/devices", bearer("no-such-token"));
  EXPECT_EQ(unknown.status, 401u);
  EXPECT_EQ(unknown.message(), "session is invalid, expired or revoked");
  // The session check runs before the route reads anything.
  EXPECT_EQ(call("POST", "/v1/auth/logout", {}, "{broken").status, 401u);
}

TEST_F(IdentityRoutesTest, AFailedAuditWriteLeavesTheAnswerUnchanged) {
  {
    pqxx::connection c(url);
    pqxx::nontransaction tx(c);
    // Makes each audit insert by the server fail. PostgreSQL also checks existing rows when the
    // constraint is added, so this has to come before the first audited action.
    tx.exec("ALTER TABLE audit_logs ADD CONSTRAINT refuse_all CHECK (action = 'never')");
  }
  kiv::testing::LogCapture log("kiv-server");
  auto laptop = enrolled("laptop");
  auto token = login(laptop);
  auto out = call("POST", "/v1/auth/logout", bearer(token));
  EXPECT_EQ(out.status, 200u);
  // The logout did its work in the database although its audit entry was lost.
  EXPECT_EQ(scalar("SELECT count(*) FROM device_sessions WHERE revoked_at IS NOT NULL"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs"), "0");
  auto text = log.text();
  for (auto action : {"device.enrolled", "session.created", "session.revoked"})
    EXPECT_NE(text.find(std::string("action=") + action), std::string::npos) << text;
  std::size_t warnings = 0;
  // Each search starts one past the last hit, so an occurrence is counted once. Enrolment, login
  // and logout each lose one audit entry, which makes three.
  for (auto at = text.find("warning audit write failed error="); at != std::string::npos;
       at = text.find("warning audit write failed error=", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 3u) << text;
  // The failure messages must not carry the session token into the log.
  EXPECT_EQ(text.find(token), std::string::npos);
}

}  // namespace
