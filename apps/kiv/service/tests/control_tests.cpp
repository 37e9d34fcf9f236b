// The real kiv-service's UI state, control phrases and emergency stop, against a fake centre.

#include "centre_fixture.hpp"

namespace kiv::service::test {
namespace {

// Adds nothing to CentreBacked; the subclass gives these tests a suite name of their own.
class Control : public CentreBacked {};

// One service lives through the whole test, so each expected revision counts the changes accepted
// before it.
TEST_F(Control, UiStateAndItsPatches) {
  auto fresh = get("/v1/ui");
  ASSERT_EQ(fresh.status, 200u) << fresh.body;
  EXPECT_EQ(fresh.json["page"], "VOICE");
  EXPECT_EQ(fresh.json["volume"], 70);
  EXPECT_EQ(fresh.json["revision"], 0);
  EXPECT_TRUE(fresh.json["last_intent"].is_null());
  EXPECT_TRUE(fresh.json["exit_request"].is_null());

  struct Case {
    std::string body;
    unsigned status;
    std::string page;
    int volume;
    int revision;
  };
  // The rows run in order and each starts from the state the last one left. Page names are trimmed
  // and matched without regard to case, and "queue" is another word for TASKS. A volume of 150 is
  // accepted and held to 100, while 300 is refused outright with 422. A refused row repeats the
  // page, volume and revision of the row above it.
  const Case cases[] = {
      {R"({"page":"lab"})", 200, "LAB", 70, 1},
      {R"({"page":" Tasks ","volume":150})", 200, "TASKS", 100, 2},
      {R"({"page":"queue","volume":100})", 200, "TASKS", 100, 2},  // nothing changed: no new revision
      {R"({"volume":300})", 422, "TASKS", 100, 2},
      {R"({})", 400, "TASKS", 100, 2},
      {R"({"page":null,"paused":null,"low_motion":null,"volume":null,"exit_ack":null})", 400, "TASKS", 100,
       2},
  };
  for (const auto& c : cases) {
    auto r = post("/v1/ui/state", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    // A patch whose members are all null counts as empty, just like one with no members.
    if (c.status == 400) {
      EXPECT_EQ(r.body, error_of("empty UI state patch"));
    }
    // The state is read back with a request of its own, so a refused patch is also shown to have
    // changed nothing.
    auto ui = get("/v1/ui").json;
    EXPECT_EQ(ui["page"], c.page) << c.body;
    EXPECT_EQ(ui["volume"], c.volume) << c.body;
    EXPECT_EQ(ui["revision"], c.revision) << c.body;
  }

  // The exit request, acknowledged in the 32-digit form of its id; another id leaves it pending.
  auto exit = command("exit");
  ASSERT_EQ(exit.status, 200u) << exit.body;
  // The id travels as text with hyphens, and it stays in the state until an acknowledgement names
  // it.
  auto id = exit.json["state"]["exit_request"].get<std::string>();
  EXPECT_EQ(
      post("/v1/ui/state", R"({"exit_ack":")" + core::new_id().to_string() + R"("})").json["exit_request"],
      id);
  // Dropping the hyphens gives the same id in another spelling, so the service has to compare ids
  // and not their text.
  std::string hex;
  std::copy_if(id.begin(), id.end(), std::back_inserter(hex), [](char ch) { return ch != '-'; });
  auto acked = post("/v1/ui/state", R"({"exit_ack":")" + hex + R"("})");
  EXPECT_TRUE(acked.json["exit_request"].is_null()) << acked.body;
  EXPECT_TRUE(acked.json["exit_requested_at"].is_null());
  // Exactly one step past the exit command's revision: the acknowledgement with the wrong id must
  // not have counted as a change.
  EXPECT_EQ(acked.json["revision"], exit.json["state"]["revision"].get<int>() + 1);
}

TEST_F(Control, EveryIntentThroughTheCommandRoute) {
  // The centre's answers are set before the loop because the sync, voice and stop phrases below
  // make the service call it.
  answer("POST /v1/control/stop", 200, control_state(true));
  answer("DELETE /v1/control/stop", 200, control_state(false));
  answer("POST /v1/voice/session", 200, grant(600));
  answer("POST /v1/sync/push", 200, R"({"accepted":0,"duplicates":0,"next_seq":0})");

  struct Case {
    std::string text;
    std::string type;
    std::string message;
  };
  // The order matters, as each phrase acts on what the earlier ones left. The volume goes 70, 75,
  // 74, 0: "down by 0" still moves it by one, from 75 to 74. The status row then reports the
  // MEMORY page of the first row, the muted volume and the full motion set just before. "toggle
  // voice" says muted because "voice on" came right before it.
  const Case cases[] = {
      {"open memories", "navigate", "Page set to MEMORY"},
      {"Hey Kiv, pause for 5 minutes", "pause", "Task view paused for 300 seconds"},
      {"hold on", "pause", "Task view paused"},
      {"resume", "resume_ui", "Task view resumed"},
      {"volume", "volume", "Volume set to 70%"},
      {"volume up by 5", "volume", "Volume set to 75%"},
      {"turn the volume down by 0", "volume", "Volume set to 74%"},
      {"mute audio", "volume", "Volume set to 0%"},
      {"low motion", "set_motion", "Low-motion mode enabled"},
      {"full motion", "set_motion", "Full animation enabled"},
      {"refresh", "refresh", "Dashboard refresh requested"},
      {"status", "status", "page MEMORY \xc2\xb7 running \xc2\xb7 volume 0% \xc2\xb7 motion full"},
      {"sync devices", "sync", "Sync complete \xe2\x80\x94 pushed 0, pulled 0"},
      {"voice on", "set_voice", "Voice listening"},
      {"toggle voice", "toggle_voice", "Voice muted"},
      {"voice off", "set_voice", "Voice disabled"},
      {"stop all", "stop_all", "EMERGENCY STOP CONFIRMED by the policy service"},
      {"clear emergency stop", "resume_all", "Global stop cleared by the policy service"},
  };
  // A fresh service starts at revision 0, and the count is kept here beside the service's own.
  int revision = 0;
  for (const auto& c : cases) {
    auto r = command(c.text);
    ASSERT_EQ(r.status, 200u) << c.text << ": " << r.body;
    EXPECT_EQ(r.json["intent"]["type"], c.type) << c.text;
    EXPECT_EQ(r.json["message"], c.message) << c.text;
    EXPECT_EQ(r.json["success"], true) << c.text;
    // "status" only reads, so it neither replaces the last intent nor adds a revision. The last
    // intent it shows is that of the "refresh" row directly above it; moving either row means
    // changing the fixed text below. In numbers, "refresh" is the eleventh row and gives revision
    // 11, "status" stays at 11 and "sync devices" makes it 12.
    const bool records = c.type != "status";
    EXPECT_EQ(r.json["state"]["last_intent"], records ? c.message : "Dashboard refresh requested") << c.text;
    revision += records ? 1 : 0;
    EXPECT_EQ(r.json["state"]["revision"], revision) << c.text;
  }
  // The spoken stop went out with its reason; the voice session was asked for once, by "voice on".
  auto stops = sent("POST /v1/control/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].body, R"({"reason":"KIV control command","scope":"global"})");
  EXPECT_EQ(sent("POST /v1/voice/session").size(), 1u);
  // The last row cleared the stop that the row before it had raised.
  EXPECT_FALSE(stop_active());

  // Exit answers the longer text and records the shorter one.
  auto exit = command("please quit");
  EXPECT_EQ(exit.json["message"], "Exit requested; desktop will close on its next poll");
  EXPECT_EQ(exit.json["state"]["last_intent"], "Exit requested; desktop will close");
  // Each exit command makes a new request id, even while an earlier request is still pending.
  EXPECT_NE(command("exit").json["state"]["exit_request"], exit.json["state"]["exit_request"]);

  // A blank text and a bare form of address both leave no command behind. The unrecognised text is
  // quoted back trimmed but otherwise as typed, with its capital and its exclamation mark.
  const std::pair<std::string, std::string> refused[] = {
      {"   ", "empty control command"},
      {"okay kiv", "empty control command"},
      {" Dance! ", "unrecognised control command: Dance!"},
      {"mic", "unrecognised control command: mic"},
  };
  for (const auto& [text, message] : refused) {
    auto r = command(text);
    EXPECT_EQ(r.status, 400u) << text;
    EXPECT_EQ(r.body, error_of(message)) << text;
  }
  // A body without the expected member is a malformed request, 422, where a phrase that is not
  // understood is 400. The stop phrase under the wrong name must not be acted on.
  EXPECT_EQ(post("/v1/ui/command", R"({"words":"stop all"})").status, 422u);
  // The one request counted here is that of "stop all" in the table above.
  EXPECT_EQ(sent("POST /v1/control/stop").size(), 1u) << "refused commands reach nothing";
}

TEST_F(Control, FailedSyncStopAndResumeAreRecordedNotRaised) {
  // A queued message whose push the centre refuses: the sync still pulls, and reports the push.
  answer("POST /v1/sync/push", 503, R"({"error":{"code":"unavailable","message":"centre is busy"}})");
  ASSERT_EQ(post("/v1/messages", R"({"text":"queued"})").status, 200u);
  // Both answers have status 200 but report the opposite of what was asked. Confirmation therefore
  // depends on the state in the answer and not on the HTTP status.
  answer("POST /v1/control/stop", 200, control_state(false));
  answer("DELETE /v1/control/stop", 200, control_state(true, "held by the owner"));

  const std::pair<std::string, std::string> cases[] = {
      {"sync now", "Sync complete \xe2\x80\x94 pushed 0, pulled 0 \xc2\xb7 centre is busy (unavailable)"},
      {"stop everything", "Stop request was not confirmed by the policy service"},
      {"resume all", "Resume request was not confirmed by the policy service"},
  };
  // The command itself is answered with 200; the failure shows in the success member and in the
  // message, which is also kept as the last intent.
  for (const auto& [text, message] : cases) {
    auto r = command(text);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json["success"], false) << text;
    EXPECT_EQ(r.json["message"], message) << text;
    EXPECT_EQ(r.json["state"]["last_intent"], message) << text;
  }
  // The unconfirmed resume came back with a stop in force, yet that answer does not raise a flag
  // that was down.
  EXPECT_FALSE(stop_active());

  // A refused push still let the sync complete with a note, but a refused pull fails it as a
  // whole. The body is not the centre's JSON error, so the message is built from the HTTP status
  // and the raw text.
  answer("GET /v1/sync/pull", 500, "oops");
  EXPECT_EQ(command("sync").json["message"], "Sync failed: HTTP 500 Internal Server Error: oops");

  log_out();
  // The first element names std::pair and so fixes the type for the bare braces after it.
  for (const auto& [text, start] :
       {std::pair{"stop all", "Stop failed: "}, {"clear stop", "Resume failed: "}}) {
    auto r = command(text);
    EXPECT_EQ(r.json["success"], false);
    EXPECT_EQ(r.json["message"], std::string(start) + "not logged in; run `kiv login`") << text;
  }
}

TEST_F(Control, AServiceStartedDuringAStopIsStoppedFromTheStart) {
  answer("GET /v1/control", 200, control_state(true, "drill"));
  // The running service has to hear of the stop while the centre still answers, since this is what
  // it must remember.
  ASSERT_EQ(get("/v1/control").status, 200u);
  ASSERT_TRUE(stop_active());
  // The centre is gone when the service comes back: the stop it last heard of holds at once.
  centre_.stop();
  // The new process has the same home but no centre to ask, so the stop can only come from what
  // the old one kept there.
  restart_service();
  EXPECT_TRUE(stop_active());
  // The flag is enforced and not merely shown: a new task is refused with a conflict.
  auto task = post("/v1/agents/tasks", R"({"task_id":"","workspace":"/tmp","instructions":"hello"})");
  EXPECT_EQ(task.status, 409u) << task.body;
}

TEST_F(Control, TheStopIsRelayedAndOnlyConfirmedAnswersMoveTheFlag) {
  // Unknown scopes are refused before anything is read or sent; a missing scope is no global stop.
  EXPECT_EQ(post("/v1/control/stop", R"({"scope":"GLOBAL"})").body, error_of("unknown stop scope: GLOBAL"));
  EXPECT_EQ(post("/v1/control/stop", R"({"scope":"GLOBAL"})").status, 400u);
  auto missing = post("/v1/control/stop", R"({"reason":"r"})");
  EXPECT_EQ(missing.status, 422u) << missing.body;
  EXPECT_NE(missing.body.find("missing field `scope`"), std::string::npos) << missing.body;
  // None of the three requests above got as far as the centre.
  EXPECT_TRUE(sent("POST /v1/control/stop").empty());

  struct Step {
    std::string method;
    std::string body;  // the local request's
    std::string centre_answer;
    std::string sent_body;  // what the centre must have received
    bool flag_after;
  };
  // The flag carries over from row to row. A global stop raises it only when the answer says the
  // stop is active, and a DELETE lowers it only when the answer says it is not. A local stop
  // leaves it alone both ways: up in the third row although the answer says inactive, down in the
  // last although it says active. A missing reason goes out as null.
  const Step steps[] = {
      {"POST", R"({"scope":"global"})", control_state(false), R"({"reason":null,"scope":"global"})", false},
      {"POST", R"({"scope":"global","reason":"fire"})", control_state(true, "fire"),
       R"({"reason":"fire","scope":"global"})", true},
      {"POST", R"({"scope":"local","reason":null})", control_state(false),
       R"({"reason":null,"scope":"local"})", true},
      // What the centre reports, the flag follows, either way.
      {"GET", "", control_state(false), "", false},
      {"GET", "", control_state(true, "fire"), "", true},
      {"DELETE", "", control_state(true, "fire"), "", true},
      {"DELETE", "", control_state(false), "", false},
      {"POST", R"({"scope":"local"})", control_state(true), R"({"reason":null,"scope":"local"})", false},
  };
  for (const auto& s : steps) {
    const std::string route = s.method + (s.method == "GET" ? " /v1/control" : " /v1/control/stop");
    answer(route, 200, s.centre_answer);
    // Several rows share a route, so the count is taken first and the step must add exactly one
    // request to it.
    const auto before = sent(route).size();
    auto r = s.method == "POST" ? post("/v1/control/stop", s.body)
                                : send(s.method, s.method == "GET" ? "/v1/control" : "/v1/control/stop");
    ASSERT_EQ(r.status, 200u) << route << " " << s.body << ": " << r.body;
    EXPECT_EQ(r.body, s.centre_answer) << "passed on as the centre gave it, no reason member when none";
    auto seen = sent(route);
    ASSERT_EQ(seen.size(), before + 1) << route;
    // Towards the centre the service uses the device's session token.
    EXPECT_EQ(seen.back().authorization, "Bearer " + std::string(kSessionToken));
    if (!s.sent_body.empty()) {
      EXPECT_EQ(seen.back().body, s.sent_body);
    }
    EXPECT_EQ(stop_active(), s.flag_after) << route << " " << s.body;
  }

  // Failures are 500 with the chain and leave the flag alone.
  answer("POST /v1/control/stop", 200, control_state(true));
  ASSERT_EQ(post("/v1/control/stop", R"({"scope":"global"})").status, 200u);
  answer("DELETE /v1/control/stop", 403, R"({"error":{"code":"forbidden","message":"device is revoked"}})");
  // The centre's 403 comes back as its message with the code in brackets.
  EXPECT_EQ(del("/v1/control/stop").body, error_of("device is revoked (forbidden)"));
  centre_.stop();
  auto unreachable = get("/v1/control");
  EXPECT_EQ(unreachable.status, 500u);
  EXPECT_TRUE(unreachable.json["error"].get<std::string>().starts_with("server unreachable: "))
      << unreachable.body;
  EXPECT_TRUE(stop_active());

  log_out();
  // Without a login the four requests end in the same message, whatever their method or scope.
  for (auto [method, target, body] : {std::tuple{"GET", "/v1/control", ""},
                                      {"POST", "/v1/control/stop", R"({"scope":"global"})"},
                                      {"POST", "/v1/control/stop", R"({"scope":"local"})"},
                                      {"DELETE", "/v1/control/stop", ""}}) {
    auto r = send(method, target, body);
    EXPECT_EQ(r.status, 500u) << method << " " << target;
    EXPECT_EQ(r.body, error_of("not logged in; run `kiv login`")) << method << " " << target;
  }
  EXPECT_TRUE(stop_active());
}

}  // namespace
}  // namespace kiv::service::test
