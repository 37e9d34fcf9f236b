// The real kiv against a recording centre of the test's own, for what a real centre will not answer:
// the exact bytes kiv sends, replies that cannot be read, refusals at chosen steps.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "client_test_support.hpp"
#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "kiv-identity/codec.hpp"
#include "kiv-identity/proof.hpp"
#include "kiv-identity/signing.hpp"
#include "kiv-identity/verify.hpp"
#include "kiv_run.hpp"
#include "replica/db.hpp"
#include "replica/outbox.hpp"
#include "testing/fake_centre.hpp"

namespace kiv::cli {
namespace {

using test::KivHome;
using testing::Canned;
using testing::FakeCentre;
using testing::Seen;

// The replies use this one id for the device and for its user, so a test that finds it has not
// told the two apart.
constexpr std::string_view kDeviceId = "6f1c0b4e-2a52-4c4b-9a3e-0d6a1f2b3c4d";
// The upper case is deliberate: kiv has to read the id and write it back in lower case, which the
// enrolment test compares.
constexpr std::string_view kChallengeId = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";
// An easily recognised text, so that searching the output and the saved files for it shows whether
// the token leaked.
constexpr std::string_view kSessionToken = "tok-SECRET-1234";

// The routes the recording centre is set up with. LoginCentre answers only the first three by
// itself; the others give 404 until a test overrides them.
std::vector<std::pair<std::string, std::string>> centre_routes() {
  return {{"POST", "/v1/devices/enroll"},
          {"POST", "/v1/auth/challenge"},
          {"POST", "/v1/auth/verify"},
          {"POST", "/v1/auth/logout"},
          {"GET", "/v1/devices"},
          {"GET", "/v1/meta"},
          {"GET", "/health"},
          {"GET", "/v1/control"},
          {"GET", "/v1/sync/state"}};
}

std::string device_json(std::string_view name, std::string_view fingerprint) {
  // Doubled braces are fmt's way to write one brace. The name and fingerprint go in without JSON
  // escaping, so they must hold no quotes or backslashes. The length of this text matters: an
  // enrolment case below expects an error at an exact column of a body built from it.
  return fmt::format(R"({{"id":"{}","name":"{}","platform":"linux","fingerprint":"{}","status":"trusted",)"
                     R"("capabilities":{{"agent":true,"cli":true}},"created_at":"2026-03-01T08:00:00Z"}})",
                     kDeviceId, name, fingerprint);
}

// A centre that enrols, challenges and verifies like the real one: the signature is checked against
// the key the device enrolled with, over the challenge it was given.
class LoginCentre {
 public:
  // Only centre_ is set here, but the other members are constructed too before the body runs, so
  // the answering function can use them from its first call. It keeps `this`, so the object has to
  // stay where it is.
  LoginCentre() : centre_(centre_routes()) {
    centre_.answer([this](const Seen& seen) { return answer(seen); });
  }

  FakeCentre& centre() { return centre_; }
  std::string url() const { return centre_.url(); }
  // Replaces the answer of one route (by its target).
  void override(std::string target, Canned canned) {
    // The same lock is held while a request is answered, so a reply is chosen either wholly before
    // or wholly after the change.
    std::lock_guard lock(mutex_);
    // Assigning through [] replaces an earlier override of the same target; the tests that loop
    // over replies on one centre depend on this.
    overrides_[std::move(target)] = std::move(canned);
  }

 private:
  // The built-in replies form a sequence: enrolment stores the key, the challenge request stores
  // the challenge, and verification checks the signature against both. An override skips the
  // built-in step, including what that step would have stored.
  Canned answer(const Seen& seen) {
    std::lock_guard lock(mutex_);
    // Overrides are looked up first and by target alone; the method plays no part.
    if (auto found = overrides_.find(seen.target); found != overrides_.end()) return found->second;
    if (seen.target == "/v1/devices/enroll") {
      // The body and the key are taken as readable without a check, so this route suits only
      // well-formed enrolments.
      auto body = json::parse_value(seen.body);
      auto key = identity::decode_public_key((*body)["public_key"].get<std::string>());
      // Kept for the verification, and replaced if another device enrols with the same centre.
      key_ = *key;
      return {200, fmt::format(
                       R"({{"device":{},"user":{{"id":"{}","display_name":"Owner"}},)"
                       R"("server_time":"2026-03-01T08:00:00Z"}})",
                       device_json((*body)["name"].get<std::string>(), identity::compute_fingerprint(*key)),
                       kDeviceId)};
    }
    if (seen.target == "/v1/auth/challenge") {
      // 32 bytes of value 7, the same for each request. In the reply below, \n stands in a raw
      // string and is therefore JSON's escape: after parsing, the challenge text ends in a real
      // line break that kiv has to drop before decoding.
      challenge_.assign(32, 7);
      // A line break after the base64 text is no part of it.
      return {200,
              fmt::format(R"({{"challenge_id":"{}","challenge":"{}\n","expires_at":"2026-03-01T08:05:00Z"}})",
                          kChallengeId, core::encode_base64(challenge_))};
    }
    if (seen.target == "/v1/auth/verify") {
      auto body = json::parse_value(seen.body);
      auto signature = identity::decode_signature((*body)["signature"].get<std::string>());
      // A signature that cannot be decoded and one that does not match get the same 401. The
      // device id is part of what is checked, so signing the challenge alone would not pass.
      if (!signature || !identity::verify_challenge_signature(key_, *core::parse_uuid_text(kDeviceId),
                                                              challenge_, *signature)) {
        return {401, R"({"error":{"code":"unauthorized","message":"challenge signature did not verify"}})"};
      }
      // The expiry has a fraction of a second so that the tests can see it survive both printing
      // and saving. The device is called "laptop" here whatever name it enrolled with.
      return {200, fmt::format(
                       R"({{"session_token":"{}","expires_at":"2026-03-02T08:00:00.250Z","device":{},)"
                       R"("user":{{"id":"{}","display_name":"Owner"}}}})",
                       kSessionToken, device_json("laptop", identity::compute_fingerprint(key_)), kDeviceId)};
    }
    // Reached by the routes that have neither an override nor a built-in reply.
    return {404, ""};
  }

  FakeCentre centre_;
  // Guards the overrides, the key and the challenge declared below it.
  std::mutex mutex_;
  std::map<std::string, Canned> overrides_;
  identity::PublicKey key_{};
  core::Bytes challenge_;
};

// Gives the first request for the target, or null if there was none. The pointer leads into the
// vector passed in, so that vector must outlive it and must not be a temporary.
const Seen* find(const std::vector<Seen>& seen, std::string_view target) {
  for (const auto& s : seen) {
    if (s.target == target) return &s;
  }
  return nullptr;
}

TEST(FakeCentre, EnrolmentSendsItsBodyAndHeadersAndLogsIn) {
  LoginCentre centre;
  KivHome h;
  // The two slashes added to the address must be gone from what is saved; the checks on
  // identity.json and session.json below compare with the plain address.
  auto ran = h.kiv({"enroll", "--server", centre.url() + "//", "--token", "owner token", "--name", "laptop"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  // The key is different on each run, so it is masked, but only if it has the right shape: 32
  // bytes in base64 are 43 characters and one "=".
  EXPECT_EQ(test::masked(test::masked_ids(ran.out), "public key:  [A-Za-z0-9+/]{43}=", "public key:  <pk>"),
            "Created identity for laptop (linux)\n"
            "  fingerprint: <fp>\n"
            "  public key:  <pk>\n"
            "  next: kiv enroll --server URL --token TOKEN\n"
            "Enrolled as laptop (<id>)\n"
            "  user:        Owner\n"
            "  fingerprint: <fp>\n"
            "Logged in. Session valid until <utc>\n");
  // Masking hid the expiry above, so it is compared here on the unmasked text, fraction included.
  EXPECT_TRUE(ran.out.ends_with("Session valid until 2026-03-02 08:00:00.250 UTC\n"));

  auto identity = home::load_identity(h.home());
  ASSERT_TRUE(identity.has_value());
  // The public key is worked out again from the saved secret. Comparing it with the request below
  // shows that the secret on disk belongs to the key the centre was given.
  auto key = identity::signing_key_from_secret(identity->secret);
  const auto pk = identity::public_key(*key);
  const std::string pk_text =
      core::encode_base64(std::string_view(reinterpret_cast<const char*>(pk.data()), 32));
  EXPECT_EQ(identity->device_id->to_string(), kDeviceId);
  EXPECT_EQ(identity->server, centre.url());
  EXPECT_EQ(identity->fingerprint, identity::compute_fingerprint(pk));

  // A copy of the requests so far; the second login further down does not change it.
  const auto seen = centre.centre().seen();
  // Enrolment, challenge and verification, in this order. The indexes below rely on it, hence the
  // ASSERT.
  ASSERT_EQ(seen.size(), 3u);
  const auto& enrol = seen[0];
  EXPECT_EQ(enrol.target, "/v1/devices/enroll");
  // Compared as text and not as parsed JSON, so the order of the members and the absence of blanks
  // are checked too.
  EXPECT_EQ(enrol.body, R"({"name":"laptop","platform":"linux","public_key":")" + pk_text +
                            R"(","app_version":"0.1.0","capabilities":{"agent":true,"cli":true}})");
  EXPECT_EQ(enrol.headers.get("x-kiv-enrollment-token"), "owner token");
  // Enrolment proves itself with its own token header; there is no session yet to send as
  // authorization.
  EXPECT_FALSE(enrol.headers.contains("authorization"));
  EXPECT_EQ(enrol.content_type, "application/json");
  EXPECT_EQ(enrol.user_agent, "kiv-cli/0.1.0");
  EXPECT_EQ(seen[1].body, R"({"device_id":")" + std::string(kDeviceId) + R"("})");
  EXPECT_FALSE(seen[1].headers.contains("authorization"));
  // The challenge id came in upper case and goes back in lower case, before the signature.
  const auto verify = json::parse_value(seen[2].body);
  EXPECT_TRUE(
      seen[2].body.starts_with(R"({"challenge_id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3","signature":")"));
  // 88 characters are 64 bytes in padded base64: 21 groups of three bytes and one byte over make
  // 22 groups of four characters.
  EXPECT_EQ((*verify)["signature"].get<std::string>().size(), 88u);

  // Both saved files owner-only; the session in its written form.
  EXPECT_EQ(testing::mode_of(h.home() / "identity.json"), 0600u);
  EXPECT_EQ(testing::mode_of(h.home() / "session.json"), 0600u);
  // The exact text is compared: two-space indentation, this order of members and no line break at
  // the end.
  EXPECT_EQ(h.read("session.json"),
            "{\n  \"server\": \"" + centre.url() + "\",\n  \"token\": \"" + std::string(kSessionToken) +
                "\",\n  \"expires_at\": \"2026-03-02T08:00:00.250Z\",\n  \"user_name\": \"Owner\"\n}");
  // The token belongs in the file just compared, but must not be printed.
  EXPECT_EQ(ran.out.find(kSessionToken), std::string::npos);

  // An enrolled device logs in again with --server over the saved address.
  auto again = h.kiv({"--server", centre.url() + "/", "login"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Logged in as Owner on device " + std::string(kDeviceId) +
                           ". Session valid until 2026-03-02 08:00:00.250 UTC\n");
}

TEST(FakeCentre, EnrolmentFailuresNameTheStep) {
  struct Case {
    std::string what;
    // Empty means that no reply is overridden and that no request is expected to arrive at all.
    std::string target;
    Canned canned;
    std::string token;
    std::string err;
  };
  // The column in the second case is the full length of the reply: 10 characters before the
  // device, 194 for the device and 77 after it make 281. The missing field is noticed only at the
  // closing brace, so any change to device_json or to the device id's length moves this number.
  const Case cases[] = {
      {"refused token",
       "/v1/devices/enroll",
       {403, R"({"error":{"code":"forbidden","message":"enrolment token is not valid"}})"},
       "wrong",
       "✗ kiv: enrolment failed: enrolment token is not valid (forbidden)\n"},
      {"no server_time",
       "/v1/devices/enroll",
       {200, R"({"device":)" + device_json("laptop", "f") + R"(,"user":{"id":")" + std::string(kDeviceId) +
                 R"(","display_name":"Owner"}})"},
       "t",
       "✗ kiv: enrolment failed: unexpected response body: {\"device\":" + device_json("laptop", "f") +
           ",\"user\":{\"id\":\"" + std::string(kDeviceId) +
           "\",\"display_name\":\"Owner\"}}: missing field `server_time` at line 1 column 281\n"},
      {"a token that cannot be a header",
       "",
       {},
       "bad\ntoken",
       "✗ kiv: enrolment failed: server unreachable: invalid value for header `x-kiv-enrollment-token`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoginCentre centre;
    if (!c.target.empty()) centre.override(c.target, c.canned);
    KivHome h;
    // Uses the long spelling of --token. No --name is given, so the identity takes the name
    // "kiv-device" that is expected below.
    auto ran = h.kiv({"enroll", "--server", centre.url(), "--enrollment-token", c.token});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, c.err);
    // The identity is created before the centre is asked, so it is reported and kept even though
    // the enrolment fails.
    EXPECT_TRUE(ran.out.starts_with("Created identity for kiv-device (linux)\n")) << ran.out;
    // The saved identity must hold no device id, or it would pass for an enrolled one.
    EXPECT_FALSE(home::load_identity(h.home())->device_id.has_value());
    EXPECT_FALSE(h.has("session.json"));
    // Says something only for the last case, the one whose token holds a line break.
    EXPECT_EQ(ran.out.find("bad\ntoken"), std::string::npos);
    // A token that cannot be a header stops the request before it is sent; the other two cases
    // stop after the enrolment request, with no challenge asked for.
    EXPECT_EQ(centre.centre().seen().size(), c.target.empty() ? 0u : 1u);
  }
}

TEST(FakeCentre, AFailedLoginAfterEnrolmentStillSucceeds) {
  LoginCentre centre;
  // Enrolment keeps its built-in reply and only the step after it fails. The body is not JSON, so
  // kiv reports the HTTP status along with the text.
  centre.override("/v1/auth/challenge", {500, "boom"});
  KivHome h;
  auto ran = h.kiv({"enroll", "--server", centre.url(), "--token", "t"});
  // The enrolment itself is done at this point, so the command succeeds and the failed login is
  // only a warning on standard error.
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("Enrolled as kiv-device (" + std::string(kDeviceId) + ")\n"), std::string::npos);
  EXPECT_EQ(ran.out.find("Logged in"), std::string::npos);
  EXPECT_EQ(ran.err,
            "Enrolled, but login failed: HTTP 500 Internal Server Error: boom\n"
            "Run `kiv login` to retry.\n");
  EXPECT_FALSE(h.has("session.json"));
  // The device id is on disk although the login failed, which is what lets `kiv login` be run
  // later without enrolling again.
  EXPECT_TRUE(home::load_identity(h.home())->device_id.has_value());
}

// Hides the support function's longer form and fixes the device id to the one in this file's
// replies.
void enrolled_home(const KivHome& h, const std::string& server, const std::string& token = "tok-1") {
  test::enrolled_home(h, server, token, kDeviceId);
}

TEST(FakeCentre, RepliesThatDoNotReadAndSecretsThatStayHidden) {
  LoginCentre centre;
  KivHome h;
  // The saved session holds "tok-1", so kSessionToken can reach kiv only through the verification
  // reply of the last case.
  enrolled_home(h, centre.url());
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string target;
    Canned canned;
    std::string err;
  };
  // An error body in the centre's form is shown as its message and code, other text with its HTTP
  // status. In the last case column 55 is the closing quote of "later": 18 characters before the
  // token, 15 of the token, 16 up to the value, 5 of the value and the quote. A token of another
  // length moves it.
  const Case cases[] = {
      {"502 text",
       {"devices"},
       "/v1/devices",
       {502, "upstream down"},
       "✗ kiv: HTTP 502 Bad Gateway: upstream down\n"},
      {"bad JSON",
       {"devices"},
       "/v1/devices",
       {200, "{"},
       "✗ kiv: unexpected response body: {: EOF while parsing an object at line 1 column 1\n"},
      {"error body",
       {"devices"},
       "/v1/devices",
       {401, R"({"error":{"code":"unauthorized","message":"session is invalid, expired or revoked"}})"},
       "✗ kiv: session is invalid, expired or revoked (unauthorized)\n"},
      // A session reply that does not read is reported without its body: it holds the token.
      {"session reply unreadable",
       {"login"},
       "/v1/auth/verify",
       {200, R"({"session_token":")" + std::string(kSessionToken) + R"(","expires_at":"later"})"},
       "✗ kiv: unexpected response body: input contains invalid characters at line 1 column 55\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One centre serves all cases: the three for /v1/devices replace each other, and the last one
    // adds an override for verification while the challenge is still answered by the built-in
    // reply.
    centre.override(c.target, c.canned);
    auto ran = h.kiv(c.args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(ran.err.find(kSessionToken), std::string::npos);
  }
  // The failed login must not have saved the token from the reply it could not read.
  EXPECT_EQ(h.read("session.json").find(kSessionToken), std::string::npos);
}

TEST(FakeCentre, ASessionTokenThatCannotBeAHeaderIsNeverSentNorShown) {
  LoginCentre centre;
  KivHome h;
  // A line break cannot stand in a header value, so this saved token cannot be used for any
  // request.
  enrolled_home(h, centre.url(), "tok\nSECRET");
  // The first element is written out as a vector so that the list's type can be deduced from it;
  // the shorter braces are then converted to the same type.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"devices"}, {"resume"}, {"revoke"}}) {
    auto ran = h.kiv(args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "✗ kiv: server unreachable: invalid value for header `Authorization`\n") << args[0];
  }
  // Logout meets the same obstacle but succeeds with a warning, since forgetting the session on
  // this device does not need the centre. Its warning stops at "server unreachable" and does not
  // name the header.
  auto logout = h.kiv({"logout"});
  EXPECT_EQ(logout.status, 0);
  EXPECT_EQ(logout.err, "could not revoke the server-side session: server unreachable\n");
  EXPECT_EQ(logout.out, "Logged out locally.\n");
  // Covers all four commands: none of them sent even a request without the token.
  EXPECT_TRUE(centre.centre().seen().empty());
}

TEST(FakeCentre, LogoutWarnsAboutTheCentreAndForgetsTheSessionAnyway) {
  // A reply and the warning it leads to. A 200 is not enough: a body that does not read as JSON
  // still brings a warning.
  const std::pair<Canned, std::string> cases[] = {
      {{200, R"({"ok":true})"}, ""},
      {{401, R"({"error":{"code":"unauthorized","message":"session is invalid, expired or revoked"}})"},
       "could not revoke the server-side session: session is invalid, expired or revoked (unauthorized)\n"},
      {{200, "not json"}, "could not revoke the server-side session: unexpected response body: not json\n"},
  };
  for (const auto& [canned, warning] : cases) {
    // A new centre for each case keeps the count of requests below at one.
    LoginCentre centre;
    centre.override("/v1/auth/logout", canned);
    KivHome h;
    enrolled_home(h, centre.url());
    auto ran = h.kiv({"logout"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, warning);
    EXPECT_EQ(ran.out, "Logged out locally.\n");
    EXPECT_FALSE(h.has("session.json"));
    // Exactly one request, carrying the saved token. The token must therefore be read before
    // session.json is removed, and a refusal is not followed by another try.
    ASSERT_EQ(centre.centre().seen().size(), 1u);
    EXPECT_EQ(centre.centre().seen()[0].authorization, "Bearer tok-1");
  }
}

TEST(FakeCentre, StatusShowsWhatTheCentreSaysOrWhyNot) {
  LoginCentre centre;
  KivHome h;
  enrolled_home(h, centre.url());
  // These three replies stay the same throughout; only the one for /v1/meta changes from case to
  // case.
  centre.override("/health", {200, R"({"status":"ok","database":"ok"})"});
  centre.override("/v1/control", {200, R"({"global_stop":false,"updated_at":"2026-03-01T08:00:00Z"})"});
  // The members are out of name order and there is a blank after the comma, so the line expected
  // below shows that kiv prints the parsed value and not the text it received.
  centre.override("/v1/sync/state", {200, R"({"device_cursor":3, "behind_by":0})"});
  struct Case {
    Canned meta;
    std::string line;
  };
  // An empty feature list still prints its brackets, and an unknown member such as "x" is ignored.
  // 4294967296 is 2 to the power 32, one more than 32 unsigned bits hold, so that reply counts as
  // unreadable although it is valid JSON.
  const Case cases[] = {
      {{200,
        R"({"name":"kiv-centre","protocol_version":1,"server_time":"2026-03-01T08:00:00Z","features":[]})"},
       "centre:    kiv-centre protocol v1 ()"},
      {{200,
        R"({"features":["sync","ws"],"name":"c","protocol_version":2,"server_time":"2026-03-01T08:00:00Z","x":{}})"},
       "centre:    c protocol v2 (sync, ws)"},
      {{503, R"({"error":{"code":"unavailable","message":"database unavailable"}})"},
       "centre:    unreachable (database unavailable (unavailable))"},
      {{503, "busy"}, "centre:    unreachable (HTTP 503 Service Unavailable: busy)"},
      {{200,
        R"({"name":"c","protocol_version":4294967296,"server_time":"2026-03-01T08:00:00Z","features":[]})"},
       "centre:    unreachable (unexpected response body: "
       R"({"name":"c","protocol_version":4294967296,"server_time":"2026-03-01T08:00:00Z","features":[]}))"},
  };
  for (const auto& c : cases) {
    centre.override("/v1/meta", c.meta);
    auto ran = h.kiv({"status"});
    // Holds for the unreachable and unreadable cases as well: a status report does not fail
    // because the centre does.
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The line breaks on both sides make this a match of a whole line, not of a part of one.
    EXPECT_NE(ran.out.find("\n" + c.line + "\n"), std::string::npos) << ran.out;
    // Members of the health reply come out in name order, without blanks.
    EXPECT_NE(ran.out.find("\nhealth:    {\"database\":\"ok\",\"status\":\"ok\"}\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("\nstop:      clear (updated 2026-03-01 08:00:00 UTC)\n"
                           "server sync state: {\"behind_by\":0,\"device_cursor\":3}\n"),
              std::string::npos)
        << ran.out;
  }
  const auto seen = centre.centre().seen();
  // The pointer is used without a null check: the loop has already run status, which asks for this
  // target. The first two targets are asked without the session token, the other two with it.
  EXPECT_EQ(find(seen, "/v1/meta")->authorization, "");
  EXPECT_EQ(find(seen, "/health")->authorization, "");
  EXPECT_EQ(find(seen, "/v1/control")->authorization, "Bearer tok-1");
  EXPECT_EQ(find(seen, "/v1/sync/state")->authorization, "Bearer tok-1");
}

// Where the centre's address comes from: --server, KIV_SERVER (even empty), identity.json, session.json.
TEST(CentreAddress, FirstSourceWins) {
  // Four different ports, so the address printed tells which source it came from. Status prints
  // the address whether or not anything listens there.
  const std::string opt = "http://127.0.0.1:1", env = "http://127.0.0.1:2", saved = "http://127.0.0.1:3",
                    session = "http://127.0.0.1:4";
  struct Case {
    std::optional<std::string> option;
    // Without a value the variable is not set at all; an empty text sets it to nothing, which is a
    // different case.
    std::optional<std::string> variable;
    std::optional<std::string> identity;
    std::string shown;
  };
  // The first source that is present decides, even if its value is of no use. An empty variable
  // and one with the scheme in upper case both end as "not configured", and the good address in
  // identity.json is not tried.
  const Case cases[] = {
      {opt + "//", env, saved, opt},
      {std::nullopt, env + "/", saved, env},
      {std::nullopt, "", saved, ""},
      {std::nullopt, std::nullopt, saved, saved},
      {std::nullopt, std::nullopt, std::nullopt, session},
      {std::nullopt, "HTTP://127.0.0.1:2", saved, ""},
  };
  for (const auto& c : cases) {
    KivHome h;
    // Puts the session's address in place; the identity's own address is then replaced by the
    // case's value, or removed if the case has none.
    enrolled_home(h, session);
    auto identity = home::load_identity(h.home());
    identity->server = c.identity;
    ASSERT_TRUE(home::save_identity(h.home(), *identity).has_value());
    std::vector<std::string> args{"status"};
    // The whole list is replaced because the global option goes before the subcommand.
    if (c.option) args = {"--server", *c.option, "status"};
    std::vector<std::string> extra;
    if (c.variable) extra.push_back("KIV_SERVER=" + *c.variable);
    auto ran = h.kiv(args, extra);
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::string line = c.shown.empty() ? "server:    not configured\n" : "server:    " + c.shown + "\n";
    EXPECT_NE(ran.out.find(line), std::string::npos) << c.shown << "\n" << ran.out;
  }

  // An identity.json that does not read counts as holding no address: the session's is taken.
  LoginCentre centre;
  centre.override("/v1/devices", {200, R"({"devices":[]})"});
  KivHome h;
  enrolled_home(h, centre.url());
  // The temporary stream is closed at the end of this statement, so the broken file is complete
  // before kiv starts.
  std::ofstream(h.home() / "identity.json") << "{";
  auto ran = h.kiv({"devices"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(centre.centre().seen().size(), 1u);
  EXPECT_EQ(centre.centre().seen()[0].target, "/v1/devices");
  // The temporary home lasts until the end of the full statement, so it is still there while kiv
  // runs.
  auto none = KivHome().kiv({"devices"});
  EXPECT_EQ(none.err, "✗ kiv: not logged in; run `kiv login`\n");
}

// Status where no centre answers: nothing configured, a closed port, a certificate kiv does not trust,
// and no home directory at all.
TEST(Status, WithoutACentreTheReportEndsAndSucceeds) {
  // The bottom edge of the report. It is part of each ends_with below, which shows that the report
  // was finished and that nothing follows it.
  const std::string rule = "╚════════════════════════════════════════════════════════════╝\n";
  {
    KivHome h;
    // An address with the ftp scheme is not accepted, so the saved value counts as no address.
    enrolled_home(h, "ftp://example.test");
    auto ran = h.kiv({"status"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(
        ran.out.ends_with("replica:   0 events, 0 queued, cursor 0\nserver:    not configured\n" + rule))
        << ran.out;
  }
  {
    // Events the centre refused for good are counted with the latest reason.
    KivHome h;
    enrolled_home(h, "ftp://example.test");
    {
      // The inner block closes the database before kiv, a separate process, opens the same file.
      auto db = std::move(*replica::open_local_db(replica::db_path(h.home())));
      for (int i = 0; i < 2; ++i) {
        sync::NewEvent e{core::new_id(), "task", core::new_id(), sync::EventOp::Signal, 1, 0, json::Value()};
        ASSERT_TRUE(replica::queue_event(db, e));
        // Only the first of the two events is set aside. It stays in the queue, which is why the
        // report below counts two queued and one refused.
        if (i == 0) ASSERT_TRUE(replica::set_event_aside(db, e.event_id, "too far ahead (invalid_input)"));
      }
    }
    auto ran = h.kiv({"status"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(
        ran.out.ends_with("replica:   0 events, 2 queued, cursor 0\n"
                          "set aside: 1 refused by the centre, offered again at each sync "
                          "(last: too far ahead (invalid_input))\n"
                          "server:    not configured\n" +
                          rule))
        << ran.out;
  }
  // Both servers are declared outside the loop, so that each port keeps its behaviour until kiv
  // has been run against it.
  http::testing::RefusingPort closed;
  http::testing::TlsTestServer untrusted(http::testing::test_pki().server_cert,
                                         http::testing::test_pki().server_key);
  for (const std::string& server : {"http://127.0.0.1:" + std::to_string(closed.port()) + "/",
                                    "https://127.0.0.1:" + std::to_string(untrusted.port())}) {
    KivHome h;
    enrolled_home(h, "http://saved.test");
    // The saved address is a different one, so the report also shows that --server wins.
    auto ran = h.kiv({"--server", server, "status"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Repeats what kiv does with the address: the first server has a slash at its end and is
    // printed without it.
    std::string shown = server;
    while (shown.ends_with('/')) shown.pop_back();
    // Even with a session, the stop and sync-state lines are left out.
    EXPECT_TRUE(ran.out.ends_with("server:    " + shown +
                                  "\ncentre:    unreachable (server unreachable)\n"
                                  "health:    unavailable (server unreachable)\n" +
                                  rule))
        << ran.out;
  }
  // Nothing is written to this home beforehand, unlike the others in this test.
  KivHome nowhere;
  auto ran = nowhere.kiv({"status"});
  EXPECT_EQ(ran.status, 1);
  // The identity and session lines are printed before the local database is opened, so they are
  // there although the command then fails.
  EXPECT_TRUE(ran.out.ends_with("\nidentity: none (run `kiv init`)\nsession:   none (run `kiv login`)\n"))
      << ran.out;
  // Only the beginning is compared, up to the path; the reason that follows is left open.
  EXPECT_TRUE(
      ran.err.starts_with("✗ kiv: could not open local database " + (nowhere.home() / "kiv.sqlite").string()))
      << ran.err;
}

}  // namespace
}  // namespace kiv::cli
