// A person sets up devices with the real kiv against a real kiv-server: init, enroll, login, then
// the centre commands, with their output and statuses byte for byte.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "cli/held_lines.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "kiv_run.hpp"
#include "replica/db.hpp"
#include "system_fixture.hpp"
#include "testing/fake_centre.hpp"
#include "testing/http_probe.hpp"

namespace kiv::cli {
namespace {

using system::test::pg_rows;
using test::KivHome;
using test::masked_ids;

// The first line of a section and the closing rule, as kiv prints them unstyled.
std::string repeat(std::string_view s, int n) {
  // "═" takes three bytes in UTF-8, so the usual string constructor that repeats one char cannot
  // build the rule. n counts repetitions, not bytes: 60 of them give 180 bytes. Zero or less gives
  // an empty string.
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
// The title is used as it is, so callers pass it in capitals.
std::string header(std::string_view title) {
  return "╔═ KIV // " + std::string(title) + " " + repeat("═", 56) + "╗\n";
}
std::string footer() {
  return "╚" + repeat("═", 60) + "╝\n";
}

// The base fixture supplies the running centre, the url of its database and a temporary directory.
// Devices are separate KivHome objects made in each test, so one test can hold several against the
// same centre.
class CentreCommands : public system::test::SystemTest {
 protected:
  // The device id kiv saved at enrolment.
  static std::string device_id(const KivHome& h) {
    // Call this only after a successful enrolment: both the loaded identity and its device id are
    // dereferenced unchecked, and an identity that is not enrolled has no device id.
    return home::load_identity(h.home())->device_id->to_string();
  }
};

// The order of steps matters: the session counts in the revocations at the end depend on how often
// each device has logged in before.
TEST_F(CentreCommands, ANewUserSetsUpTwoDevicesAndManagesThem) {
  KivHome laptop;
  auto init = laptop.kiv({"init", "--name", "laptop"});
  ASSERT_EQ(init.status, 0) << init.err;
  // Keys, ids and times differ on each run and are masked, but the mask still checks their form:
  // 43 base64 characters and one "=" are the encoding of a 32-byte key.
  EXPECT_EQ(test::masked(masked_ids(init.out), "public key:  [A-Za-z0-9+/]{43}=", "public key:  <pk>"),
            "Created identity for laptop (linux)\n  fingerprint: <fp>\n  public key:  <pk>\n"
            "  next: kiv enroll --server URL --token TOKEN\n");
  EXPECT_EQ(testing::mode_of(laptop.home() / "identity.json"), 0600u);
  // Before enrolment the file has neither a device id nor a server, and it ends without a line
  // feed after the brace.
  EXPECT_EQ(
      masked_ids(test::masked(laptop.read("identity.json"), R"("secret": "[^"]{44}")", R"("secret": "<s>")")),
      "{\n  \"secret\": \"<s>\",\n  \"name\": \"laptop\",\n  \"platform\": \"linux\",\n"
      "  \"fingerprint\": \"<fp>\",\n  \"created_at\": \"<time>\"\n}");

  // The address is given with a slash at its end on purpose; the checks below expect it without
  // one in both the identity and the session.
  auto enrolled = laptop.kiv(
      {"enroll", "--server", centre->base_url() + "/", "--enrollment-token", centre->enrollment_token()});
  ASSERT_EQ(enrolled.status, 0) << enrolled.err;
  EXPECT_EQ(enrolled.err, "");
  const std::string laptop_id = device_id(laptop);
  const auto identity = home::load_identity(laptop.home());
  // The centre took kiv's key, computed the same fingerprint and accepted the signed login.
  EXPECT_EQ(pg_rows(url, "SELECT fingerprint FROM devices WHERE id = '" + laptop_id + "'"),
            std::vector<std::string>{*identity->fingerprint});
  EXPECT_EQ(masked_ids(enrolled.out),
            "Enrolled as laptop (<id>)\n  user:        Kiv's owner\n  fingerprint: <fp>\n"
            "Logged in. Session valid until <utc>\n");
  // Masking hid the actual values, so they are looked for separately in the raw output.
  EXPECT_NE(enrolled.out.find(laptop_id), std::string::npos);
  EXPECT_NE(enrolled.out.find(*identity->fingerprint), std::string::npos);
  EXPECT_EQ(identity->server, centre->base_url());
  EXPECT_EQ(home::load_session(laptop.home())->value().server, centre->base_url());
  EXPECT_EQ(testing::mode_of(laptop.home() / "session.json"), 0600u);

  // Enrolment had already logged in, so this opens a second session for the laptop. Both are
  // counted when it revokes itself.
  auto login = laptop.kiv({"login"});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(masked_ids(login.out), "Logged in as Kiv's owner on device <id>. Session valid until <utc>\n");

  // The second device enrols without an identity of its own: init's lines come first.
  KivHome phone;
  // The token is passed as --token here and as --enrollment-token for the laptop; both spellings
  // are accepted.
  auto second = phone.kiv(
      {"enroll", "--server", centre->base_url(), "--token", centre->enrollment_token(), "--name", "phone"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.out.starts_with("Created identity for phone (linux)\n")) << second.out;
  const std::string phone_id = device_id(phone);

  auto devices = laptop.kiv({"devices"});
  ASSERT_EQ(devices.status, 0) << devices.err;
  EXPECT_EQ(masked_ids(devices.out), header("DEVICES") +
                                         "<id>\tlaptop\tlinux\ttrusted\t<fp>\tlast seen <time>\n"
                                         "<id>\tphone\tlinux\ttrusted\t<fp>\tlast seen <time>\n");
  EXPECT_NE(devices.out.find(laptop_id + "\tlaptop"), std::string::npos);
  // The mask covers the whole time, so its UTC offset is checked on the raw text.
  EXPECT_NE(devices.out.find("+00:00\n"), std::string::npos);

  auto status = laptop.kiv({"status"});
  ASSERT_EQ(status.status, 0) << status.err;
  // The uptime is masked because it depends on how long the centre has been running; the other
  // counters are 0 as nothing has been synced yet.
  EXPECT_EQ(masked_ids(test::masked(status.out, R"("uptime_seconds":\d+)", R"("uptime_seconds":<n>)")),
            header("SYSTEM STATUS") + "home: " + laptop.home().string() +
                "\n"
                "identity:  laptop (linux)\n"
                "fingerprint: <fp>\n"
                "device id: <id>\n"
                "session:   active, expires <utc>\n"
                "replica:   0 events, 0 queued, cursor 0\n"
                "server:    " +
                centre->base_url() +
                "\n"
                "centre:    kiv-centre protocol v1 (device_enrollment, device_keys, sync_log, websocket, "
                "emergency_stop)\n"
                "health:    "
                "{\"database\":true,\"status\":\"ok\",\"uptime_seconds\":<n>,\"version\":\"0.1.0\",\"ws_"
                "connections\":0}\n"
                "stop:      clear (updated <utc>)\n"
                "server sync state: "
                "{\"behind_by\":0,\"device_cursor\":0,\"device_id\":\"<id>\",\"server_time\":\"<time>\","
                "\"user_high_water\":0}\n" +
                footer());

  // The emergency stop, global then local.
  auto stop = laptop.kiv({"stop", "--reason", "drill"});
  ASSERT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(masked_ids(stop.out), "STOP requested (global); global_stop=true at <utc>\n");
  auto stopped = laptop.kiv({"status"});
  EXPECT_NE(masked_ids(stopped.out).find("\nstop:      GLOBAL STOP ACTIVE (updated <utc>)\n"),
            std::string::npos)
      << stopped.out;
  auto resume = laptop.kiv({"resume"});
  ASSERT_EQ(resume.status, 0) << resume.err;
  EXPECT_EQ(masked_ids(resume.out), "✓ global stop cleared at <utc>\n");
  // A local stop leaves the centre's flag alone: it was cleared by the resume just before and is
  // still reported as false.
  auto local = laptop.kiv({"stop", "--scope", "local"});
  EXPECT_EQ(masked_ids(local.out), "STOP requested (local); global_stop=false at <utc>\n");
  // Scope names are matched exactly, so capitals are refused rather than folded.
  auto capitals = laptop.kiv({"stop", "--scope", "LOCAL"});
  EXPECT_EQ(capitals.status, 1);
  EXPECT_EQ(capitals.err, "✗ kiv: unknown stop scope: LOCAL (use local or global)\n");

  // Revoking the other device (its id in capitals) leaves this one's session alone; the other's is gone.
  std::string upper = phone_id;
  // Only the letters a to f of the id change; digits and hyphens stay. The reply has the id in
  // lower case again, so the device is found by its value and not by the typed text.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto revoke_phone = laptop.kiv({"revoke", upper});
  ASSERT_EQ(revoke_phone.status, 0) << revoke_phone.err;
  EXPECT_EQ(revoke_phone.out, "Revoked phone (" + phone_id + "); 1 sessions terminated\n");
  EXPECT_TRUE(laptop.has("session.json"));
  // The phone still holds its session file and sends it; the refusal comes from the centre, which
  // ended that session.
  auto refused = phone.kiv({"devices"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "✗ kiv: session is invalid, expired or revoked (unauthorized)\n");
  auto bad_id = laptop.kiv({"revoke", "not-a-device"});
  EXPECT_EQ(bad_id.err, "✗ kiv: invalid device UUID: invalid character: found `n` at 1\n");

  // Revoking itself ends with no session here.
  auto revoke_self = laptop.kiv({"revoke"});
  ASSERT_EQ(revoke_self.status, 0) << revoke_self.err;
  EXPECT_EQ(revoke_self.out,
            "Revoked laptop (" + laptop_id +
                "); 2 sessions terminated\nLocal session cleared because this device was revoked.\n");
  EXPECT_FALSE(laptop.has("session.json"));
  // With the session file gone, the message asks for a login instead of reporting a rejected
  // session as it did for the phone.
  auto after = laptop.kiv({"devices"});
  EXPECT_EQ(after.err, "✗ kiv: not logged in; run `kiv login`\n");
  // Logging out without a session is no error and prints the usual line.
  auto logout = laptop.kiv({"logout"});
  EXPECT_EQ(logout.status, 0);
  EXPECT_EQ(logout.out, "Logged out locally.\n");
  EXPECT_EQ(logout.err, "");
}

// A home moved to a centre whose log is shorter than its cursor: status names it, sync pulls that log
// from the start and says so, and status then shows the earlier log kept aside.
TEST_F(CentreCommands, SyncAfterAMoveToACentreWithAShorterLogPullsItFromTheStart) {
  KivHome laptop;
  ASSERT_EQ(laptop
                .kiv({"enroll", "--server", centre->base_url(), "--token", centre->enrollment_token(),
                      "--name", "laptop"})
                .status,
            0);
  // Seeding needs the device id, so it has to come after the enrolment.
  system::test::seed_centre_log(url, device_id(laptop), 8);
  auto first = laptop.kiv({"sync"});
  ASSERT_EQ(first.status, 0) << first.err;
  // This is an ASSERT because the rest of the test makes no sense unless the cursor stands at 8.
  ASSERT_NE(first.out.find("cursor 0 -> 8"), std::string::npos) << first.out;

  const auto second_url = another_database();
  // The second centre needs a database and a directory of its own, so that its log starts empty
  // and can end below the first one's.
  system::test::Centre second(second_url, tmp.path() / "centre2");
  ASSERT_TRUE(second.start()) << second.output();
  auto moved = laptop.kiv({"enroll", "--server", second.base_url(), "--token", second.enrollment_token()});
  ASSERT_EQ(moved.status, 0) << moved.err;
  // The device id is read from the home again, as it is this second enrolment's id that the new
  // log's events must carry. Three events against a cursor of 8 make the log the shorter one.
  system::test::seed_centre_log(second_url, device_id(laptop), 3);

  auto before = laptop.kiv({"status"});
  EXPECT_NE(before.out.find("\nlog:       the centre's log ends at seq 3, below this device's cursor 8: the "
                            "next sync pulls it from the start\n"),
            std::string::npos)
      << before.out;
  // The shorter log is a warning and not a failure: the status is 0, and the cursor moves back
  // from 8 to 3.
  auto synced = laptop.kiv({"sync"});
  ASSERT_EQ(synced.status, 0) << synced.err;
  EXPECT_TRUE(synced.out.starts_with(
      "! the centre's log ends below this device's cursor: " + second.base_url() +
      " is at seq 3, the cursor was at 8; its log is pulled from the start, and the 8 events held before "
      "are kept aside\n✓ sync complete: pushed 0, pulled 3, cursor 8 -> 3\n"))
      << synced.out;
  auto after = laptop.kiv({"status"});
  // The 8 events kept aside are not counted in the replica line, which shows just the 3 pulled
  // ones.
  EXPECT_NE(after.out.find("replica:   3 events, 0 queued, cursor 3\n"), std::string::npos) << after.out;
  EXPECT_NE(masked_ids(after.out).find("\nearlier log: 8 events kept aside; at <utc> the centre's log ended "
                                       "at seq 3, below cursor 8, and was pulled from the start\n"),
            std::string::npos)
      << after.out;
  // The leading line feed keeps this search from matching "earlier log:", which is expected to be
  // there. The notice must be gone because the cursor no longer exceeds the log's end.
  EXPECT_EQ(after.out.find("\nlog:  "), std::string::npos) << after.out;
  second.stop();
}

// An event of the centre's log that the replica cannot apply is warned of once, kept and passed; an event
// the centre refuses is set aside and reported in the summary as the push's error.
TEST_F(CentreCommands, SyncPassesAnEventItCannotApplyAndReportsARefusal) {
  KivHome laptop;
  ASSERT_EQ(laptop
                .kiv({"enroll", "--server", centre->base_url(), "--token", centre->enrollment_token(),
                      "--name", "laptop"})
                .status,
            0);
  system::test::seed_centre_log(url, device_id(laptop), 2);
  // The row is written straight into the table because the centre checks what is pushed to it and
  // would turn a null payload away. RETURNING gives the position in the log that kiv's warning
  // must name.
  const auto bad =
      pg_rows(url,
              "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, "
              "payload, hlc_wall_ms, hlc_counter) SELECT gen_random_uuid(), user_id, id, "
              "'conversation', gen_random_uuid(), 'create', 'null'::jsonb, 1700000000000, 0 FROM "
              "devices WHERE id = '" +
                  device_id(laptop) + "' RETURNING seq::text");
  ASSERT_EQ(bad.size(), 1u);
  // Two more good events follow the bad one, so the sync has to get past it: 2 + 1 + 2 gives the 5
  // pulled and the cursor of 5.
  system::test::seed_centre_log(url, device_id(laptop), 2);

  auto synced = laptop.kiv({"sync"});
  ASSERT_EQ(synced.status, 0) << synced.err;
  EXPECT_TRUE(synced.out.starts_with(
      "! event " + bad[0] + " not applied, passed: replicated conversation has an invalid payload: "))
      << synced.out;
  EXPECT_NE(synced.out.find("\n✓ sync complete: pushed 0, pulled 5, cursor 0 -> 5\n"), std::string::npos)
      << synced.out;
  // The warning is printed by one sync only, but status goes on showing the count and the last
  // reason.
  auto status = laptop.kiv({"status"});
  EXPECT_NE(
      status.out.find("\nnot applied: 1 events of the centre's log this replica could not apply, passed "
                      "(last: replicated conversation has an invalid payload: "),
      std::string::npos)
      << status.out;
  // Passed once: the next sync has nothing to say of it.
  auto again = laptop.kiv({"sync"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "✓ sync complete: pushed 0, pulled 0, cursor 5 -> 5\n");

  // An event queued as an older build might have: the centre refuses it, the summary says why.
  {
    // The block closes the database before kiv, a separate process, opens the same file.
    auto db = replica::open_local_db(replica::db_path(laptop.home())).value();
    const auto event_id = core::new_id().to_string();
    // The event goes directly into the outbox, past any check made when kiv queues one itself. Its
    // title is the number 5, which the centre does not accept. The id must be the same in the
    // column and in the JSON.
    auto queued = db.execute(
        "INSERT INTO outbox (event_id, event_json, created_at) VALUES (?1, ?2, '2026-01-01T00:00:00Z')",
        event_id,
        fmt::format(R"({{"event_id":"{}","entity_type":"conversation","entity_id":"{}","op":"create",)"
                    R"("hlc_wall_ms":1700000000000,"hlc_counter":0,"payload":{{"title":5}}}})",
                    event_id, core::new_id().to_string()));
    ASSERT_TRUE(queued) << queued.error().display();
  }
  // A refused event does not make the command fail: the status is 0, nothing counts as pushed, and
  // the reason stands in the summary line.
  auto refused = laptop.kiv({"sync"});
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_TRUE(
      refused.out.starts_with("✓ sync complete: pushed 0, pulled 0, cursor 5 -> 5 (push error: invalid "
                              "input: invalid conversation payload: "))
      << refused.out;
  EXPECT_TRUE(refused.out.ends_with(" (invalid_input))\n")) << refused.out;
  auto aside = laptop.kiv({"status"}).out;
  EXPECT_NE(aside.find("\nset aside: 1 refused by the centre"), std::string::npos) << aside;
  // The count is still the 5 seeded rows, so the refused event left nothing in the centre's log.
  EXPECT_EQ(pg_rows(url, "SELECT count(*) FROM sync_events"), std::vector<std::string>{"5"});
}

// kiv sync pushes all 1,000 queued events in one run, then prints its summary and after it the line of
// every event it pulled, in the log's order: more than the lines it holds in memory.
TEST_F(CentreCommands, SyncDrainsTheOutboxAndPrintsEveryPulledLineAfterItsSummary) {
  KivHome laptop;
  ASSERT_EQ(laptop
                .kiv({"enroll", "--server", centre->base_url(), "--token", centre->enrollment_token(),
                      "--name", "laptop"})
                .status,
            0);
  // The returned event ids are in the order of queueing; the last check compares them with the
  // order of the centre's log.
  const auto ids = system::test::queue_messages(laptop.home(), 1000);
  auto synced = laptop.kiv({"sync"});
  ASSERT_EQ(synced.status, 0) << synced.err;
  std::string expected = "✓ sync complete: pushed 1000, pulled 1000, cursor 0 -> 1000\n";
  // Pulled lines name the sending device by the first 8 characters of its id.
  const std::string tag = device_id(laptop).substr(0, 8);
  // The log of a fresh centre starts at 1, so message i is also event #i.
  for (int i = 1; i <= 1000; ++i)
    expected += fmt::format("#{}  [{}] user      queued message number {}\n", i, tag, i);
  // This guards the test itself: the output has to be well above what kiv holds in memory. If
  // kHeldLineBytes is raised too far, the test fails here instead of passing without reaching that
  // case.
  ASSERT_GT(expected.size(), 2 * cli::kHeldLineBytes);
  EXPECT_EQ(synced.out, expected);
  EXPECT_EQ(synced.err, "");
  EXPECT_EQ(pg_rows(url, "SELECT event_id::text FROM sync_events ORDER BY seq"), ids);
}

// A proxy in front of the centre that passes the sync routes on, or answers pushes itself with a page
// of its own (a body limit, a web firewall) while `blocking` holds a status.
class Proxy {
 public:
  // The handler captures this, so the proxy must stay where it was built while the fake answers;
  // the atomic member already rules out copying it.
  explicit Proxy(std::uint16_t centre_port)
      : centre_port_(centre_port),
        fake_({{"POST", "/v1/sync/push"}, {"GET", "/v1/sync/pull"}, {"GET", "/v1/sync/state"}}) {
    fake_.answer([this](const testing::Seen& seen) {
      // The status is loaded once, so the value tested is the one sent even if the test changes it
      // meanwhile. Only POST is blocked, which means pushes fail while pulls and state still reach
      // the centre.
      if (auto status = blocking.load(); status != 0 && seen.method == "POST")
        return testing::Canned{status, "<html><body><h1>" + std::to_string(status) + "</h1></body></html>"};
      // The session travels in the Authorization header and must be passed on, or the centre would
      // refuse the request. Content-Type is added only if the request had one.
      testing::HeaderList headers{{"Authorization", seen.authorization}};
      if (!seen.content_type.empty()) headers.emplace_back("Content-Type", seen.content_type);
      auto reply = testing::send_request(centre_port_,
                                         testing::request_text(seen.method, seen.target, headers, seen.body));
      // Just the status and body of the centre's reply are handed back; its headers are dropped.
      return testing::Canned{reply.status, reply.body};
    });
  }
  std::string url() const { return fake_.url(); }
  // Atomic because the test sets it while the fake's handler, which serves a separate kiv process,
  // reads it. 0 lets pushes through.
  std::atomic<unsigned> blocking = 0;

 private:
  std::uint16_t centre_port_;
  testing::FakeCentre fake_;
};

TEST_F(CentreCommands, APushAProxyTurnsAwaySetsNothingAside) {
  KivHome laptop;
  ASSERT_EQ(laptop
                .kiv({"enroll", "--server", centre->base_url(), "--token", centre->enrollment_token(),
                      "--name", "laptop"})
                .status,
            0);
  Proxy proxy(centre->port());
  // Blocked before the first send, so that the message cannot reach the centre and has to wait in
  // the outbox.
  proxy.blocking = 413;
  auto sent = laptop.kiv({"--server", proxy.url(), "send", "through", "the", "proxy"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(sent.out.starts_with("! Queued offline in conversation ")) << sent.out;
  // Each of these could be taken for the centre's own refusal of an event, yet the body is an HTML
  // page and not the centre's error. The event must therefore stay queued and not be set aside,
  // and the same one is tried again in each round.
  for (unsigned status : {400u, 413u, 422u}) {
    SCOPED_TRACE(status);
    proxy.blocking = status;
    auto synced = laptop.kiv({"--server", proxy.url(), "sync"});
    ASSERT_EQ(synced.status, 0) << synced.err;
    EXPECT_NE(synced.out.find("(push error: HTTP " + std::to_string(status)), std::string::npos)
        << synced.out;
    // status is asked without the proxy; the queue it counts is in the laptop's own replica.
    auto status_out = laptop.kiv({"status"}).out;
    EXPECT_NE(status_out.find(", 1 queued,"), std::string::npos) << status_out;
    EXPECT_EQ(status_out.find("set aside:"), std::string::npos) << status_out;
  }
  EXPECT_EQ(pg_rows(url, "SELECT count(*) FROM sync_events"), std::vector<std::string>{"0"});

  // With the block lifted, the same queued event goes through and comes back in the pull, so three
  // failed pushes have neither lost nor doubled it.
  proxy.blocking = 0;
  auto passed = laptop.kiv({"--server", proxy.url(), "sync"});
  ASSERT_EQ(passed.status, 0) << passed.err;
  EXPECT_TRUE(passed.out.starts_with("✓ sync complete: pushed 1, pulled 1, cursor 0 -> 1\n")) << passed.out;
  EXPECT_EQ(pg_rows(url, "SELECT payload->>'content' FROM sync_events"),
            std::vector<std::string>{"through the proxy"});
}

TEST_F(CentreCommands, LogoutEndsTheSessionOnTheCentreAndHere) {
  KivHome h;
  ASSERT_EQ(h.kiv({"enroll", "--server", centre->base_url(), "--token", centre->enrollment_token()}).status,
            0);
  // The token is kept before the logout deletes the session file, so that the centre can be asked
  // about it afterwards: 200 before, 401 after.
  const auto token = home::load_session(h.home())->value().token;
  EXPECT_EQ(centre->call("GET", "/v1/devices", token).status, 200u);

  auto logout = h.kiv({"logout"});
  EXPECT_EQ(logout.status, 0);
  EXPECT_EQ(logout.out, "Logged out locally.\n");
  EXPECT_EQ(logout.err, "");
  EXPECT_FALSE(h.has("session.json"));
  EXPECT_EQ(centre->call("GET", "/v1/devices", token).status, 401u);

  // Logging in again, then with the centre away: the warning, and the session still goes.
  ASSERT_EQ(h.kiv({"login"}).status, 0);
  centre->stop();
  auto offline = h.kiv({"logout"});
  EXPECT_EQ(offline.status, 0);
  EXPECT_EQ(offline.out, "Logged out locally.\n");
  // The failure to reach the centre goes to standard error, while the status stays 0 and the local
  // file is removed all the same.
  EXPECT_EQ(offline.err, "could not revoke the server-side session: server unreachable\n");
  EXPECT_FALSE(h.has("session.json"));
}

TEST_F(CentreCommands, EnrolmentAndLoginRefusals) {
  KivHome h;
  auto wrong = h.kiv({"enroll", "--server", centre->base_url(), "--token", "wrong"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "✗ kiv: enrolment failed: enrolment token is not valid (forbidden)\n");
  // The identity is created before the centre is asked, so it exists after the refusal, but
  // without a device id.
  EXPECT_FALSE(home::load_identity(h.home())->device_id.has_value());

  // Not enrolled: login and revoke stop before any request.
  auto login = h.kiv({"login", "--server", centre->base_url()});
  EXPECT_EQ(login.err, "✗ kiv: this device is not enrolled yet; run `kiv enroll`\n");
  // Even with --force, a bad platform is refused before the identity is replaced.
  auto platform = h.kiv({"init", "--force", "--platform", "Windows"});
  EXPECT_EQ(platform.err, "✗ kiv: invalid input: unknown platform: Windows\n");
  auto again = h.kiv({"init"});
  // The identity left by the failed enrolment still counts, so a plain init refuses to overwrite
  // it. No --name was given then, hence the default name kiv-device.
  EXPECT_EQ(again.err,
            "✗ kiv: identity already exists at " + (h.home() / "identity.json").string() +
                " (device kiv-device). Use --force to replace it; the new key must be enrolled again.\n");
}

}  // namespace
}  // namespace kiv::cli
