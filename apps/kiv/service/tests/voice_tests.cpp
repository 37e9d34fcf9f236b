// The real kiv-service's voice settings, toggle, session and transcripts, against a fake centre.

#include "centre_fixture.hpp"

namespace kiv::service::test {
namespace {

// Each test drives the service over its HTTP routes and checks the replies, the stored rows, the
// log and what reached the fake centre. The two helpers build request bodies, so a case names only
// what it varies.
class Voice : public CentreBacked {
 protected:
  // Listening is on and muting off in this body, so once it is saved the state depends on the
  // session alone.
  std::string settings_body(std::string_view wake = "kiv", int rate = 100) const {
    return json::to_text(json::Value{{"listening_enabled", true},
                                     {"muted", false},
                                     {"wake_phrase", std::string(wake)},
                                     {"voice", "default"},
                                     {"speaking_rate", rate},
                                     {"platform", "linux"}});
  }
  // No conversation is sent here, so a kept transcript answers with a null conversation_id.
  Reply transcript(std::string_view speaker, std::string_view text) {
    return post("/v1/voice/transcripts", json::to_text(json::Value{{"speaker", speaker}, {"text", text}}));
  }
};

TEST_F(Voice, DefaultsSettingsAndTheirValidation) {
  auto fresh = get("/v1/voice");
  ASSERT_EQ(fresh.status, 200u) << fresh.body;
  // Comparing the whole text pins the set of keys as well as their values: an added or dropped
  // setting fails here.
  EXPECT_EQ(
      json::to_text(fresh.json["settings"]),
      R"({"listening_enabled":false,"muted":true,"platform":"linux","speaker_label":null,"speaking_rate":100,)"
      R"("voice":"default","wake_phrase":"kiv"})");
  EXPECT_EQ(fresh.json["state"], "disabled");
  EXPECT_EQ(fresh.json["can_background_listen"], true);
  // The parsed reply is written out again with its keys in alphabetical order, so expires_at comes
  // before kind, unlike in the raw body that the session test compares.
  EXPECT_EQ(json::to_text(fresh.json["session"]),
            R"({"available":false,"expires_at":null,"kind":"unconfigured"})");
  EXPECT_EQ(json::to_text(fresh.json["wake"]),
            R"({"active":false,"backend":"none","frames_processed":0,"last_activity":null})");
  // The defaults are a stored row by now, not just values made up for the reply.
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'voice.settings'"), 1);

  // The first body breaks both rules, with 33 characters and a rate of 0, and shows that the
  // phrase is checked before the rate. Three blanks are within the length limit but still refused,
  // and 201 is one above the highest rate.
  const std::pair<std::string, std::string> refused[] = {
      {settings_body(std::string(33, 'w'), 0), "invalid input: wake phrase must be 1-32 characters"},
      {settings_body("   "), "invalid input: wake phrase must be 1-32 characters"},
      {settings_body("kiv", 201), "invalid input: speaking rate must be between 50 and 200"},
  };
  for (const auto& [body, message] : refused) {
    auto r = post("/v1/voice/settings", body);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_EQ(r.body, error_of(message)) << body;
  }
  // A missing key gives 422, while a complete body with a value out of range gives 400.
  EXPECT_EQ(post("/v1/voice/settings", R"({"listening_enabled":true,"muted":false,"wake_phrase":"kiv",)"
                                       R"("voice":"v","speaking_rate":100})")
                .status,
            422u)
      << "a body without platform is the reader's refusal";
  // 50 is the lowest rate allowed. The blanks around the phrase are kept as sent, although a
  // phrase of blanks alone is refused.
  auto saved = post("/v1/voice/settings", settings_body("  hey  ", 50));
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_EQ(saved.json["settings"]["wake_phrase"], "  hey  ");
  // Listening is on and unmuted but no session is held, which makes the state unavailable rather
  // than disabled.
  EXPECT_EQ(saved.json["state"], "unavailable");

  // Unreadable saved settings fail the snapshot until a valid body replaces them.
  exec("UPDATE meta SET value = '{\"muted\":1}' WHERE key = 'voice.settings'");
  // The row was changed behind the service's back, so the 500 shows that the snapshot reads the
  // store and not a copy in memory.
  auto broken = get("/v1/voice");
  EXPECT_EQ(broken.status, 500u);
  EXPECT_TRUE(broken.json["error"].get<std::string>().starts_with("could not read saved voice settings: "))
      << broken.body;
  EXPECT_EQ(post("/v1/voice/settings", settings_body()).status, 200u);
  EXPECT_EQ(get("/v1/voice").status, 200u);
}

TEST_F(Voice, SessionsFromTheCentre) {
  // No login: unavailable, nothing sent.
  log_out();
  // Having no session is an answer with status 200, not an error. This body is the yardstick for
  // the failed requests below.
  auto none = post("/v1/voice/session");
  ASSERT_EQ(none.status, 200u);
  EXPECT_EQ(none.body, R"({"available":false,"kind":"unconfigured","expires_at":null})");
  log_in(centre_.url(), -1);
  EXPECT_EQ(post("/v1/voice/session").body, none.body) << "an expired login sends nothing";
  EXPECT_TRUE(sent("POST /v1/voice/session").empty());
  // An address with another scheme is turned down before anything is sent, and the log gives the
  // reason.
  log_in("ftp://centre.example");
  EXPECT_EQ(post("/v1/voice/session").body, none.body);
  EXPECT_EQ(
      logged("invalid centre URL for voice session error=server URL must start with http:// or https://"),
      1u);

  // A trailing "/" in the login's address makes no double slash; a grant is answered without its token.
  log_in(centre_.url() + "/");
  // Ten minutes of life keep this grant valid through the refusals that follow.
  answer("POST /v1/voice/session", 200, grant(600));
  auto granted = post("/v1/voice/session");
  ASSERT_EQ(granted.status, 200u) << granted.body;
  EXPECT_EQ(granted.json["available"], true);
  EXPECT_EQ(granted.json["kind"], "realtime");
  auto seen = sent("POST /v1/voice/session");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/voice/session");
  EXPECT_EQ(seen[0].authorization, "Bearer " + std::string(kSessionToken));
  EXPECT_TRUE(seen[0].body.empty());
  EXPECT_EQ(get("/v1/voice").json["session"]["available"], true);

  // A refusal warns once and keeps the earlier grant; so does a grant without its token.
  answer("POST /v1/voice/session", 403,
         R"({"error":{"code":"forbidden","message":"voice provider is not configured"}})");
  EXPECT_EQ(post("/v1/voice/session").body, none.body);
  EXPECT_EQ(logged("voice session request failed error=voice provider is not configured (forbidden)"), 1u);
  answer("POST /v1/voice/session", 200, R"({"expires_at":"2099-01-01T00:00:00Z","kind":"realtime"})");
  EXPECT_EQ(post("/v1/voice/session").body, none.body);
  EXPECT_EQ(logged("voice session request failed error=unexpected response body"), 1u);
  // The two posts above answered unavailable for their own requests, while the snapshot still
  // reports the 600-second grant held from before.
  EXPECT_EQ(get("/v1/voice").json["session"]["available"], true);

  // A grant that is already over, or has an empty token, is never answered available.
  for (const auto& body : {grant(-5), grant(600, "")}) {
    answer("POST /v1/voice/session", 200, body);
    EXPECT_EQ(post("/v1/voice/session").body, none.body) << body;
    // Unlike a refusal, a grant that is already over displaces the held one: after the first body
    // the snapshot no longer shows the 600-second session.
    EXPECT_EQ(get("/v1/voice").json["session"]["available"], false) << body;
  }
}

TEST_F(Voice, ToggleAsksForASessionOnlyWhenListeningWithoutOne) {
  answer("POST /v1/voice/session", 200, grant(600));
  // The counts are totals so far. From the muted default the first toggle listens and asks for a
  // session, the second mutes and asks for nothing, and the third finds the grant still valid, so
  // the total stays at 1.
  const std::pair<std::string, std::size_t> steps[] = {{"listening", 1}, {"muted", 1}, {"listening", 1}};
  for (const auto& [state, requests] : steps) {
    // The body is not JSON and the toggle still succeeds, so its content must not matter.
    auto r = post("/v1/voice/toggle", "ignored");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json["state"], state);
    EXPECT_EQ(sent("POST /v1/voice/session").size(), requests);
  }
}

TEST_F(Voice, DuringTheGlobalStopVoiceControlsAreRefused) {
  answer("POST /v1/control/stop", 200, control_state(true));
  ASSERT_EQ(post("/v1/control/stop", R"({"scope":"global"})").status, 200u);
  const std::string stopped = error_of("global stop is active; voice controls are disabled");
  // The settings body has a rate of 0, which would give 400 on its own. Getting 409 shows that the
  // stop is checked before the values.
  const std::pair<std::string, std::string> refused[] = {
      {"/v1/voice/toggle", ""}, {"/v1/voice/session", ""}, {"/v1/voice/settings", settings_body("kiv", 0)}};
  for (const auto& [target, body] : refused) {
    auto r = post(target, body);
    EXPECT_EQ(r.status, 409u) << target;
    EXPECT_EQ(r.body, stopped) << target;
  }
  EXPECT_EQ(command("toggle voice").body, stopped);
  EXPECT_EQ(get("/v1/ui").json["revision"], 0) << "a refused voice command records nothing";
  // Reading the voice state still works during the stop; only the controls are refused.
  EXPECT_EQ(get("/v1/voice").json["state"], "stopped");
  EXPECT_TRUE(sent("POST /v1/voice/session").empty());

  // A user's spoken command that fails is logged; the transcript is still kept.
  auto kept = transcript("user", "voice toggle");
  EXPECT_EQ(kept.status, 200u) << kept.body;
  EXPECT_EQ(
      logged("voice transcript command failed error=global stop is active; voice controls are disabled"), 1u);
}

TEST_F(Voice, TranscriptsAreKeptAndAUsersCommandIsObeyed) {
  // Each of these characters takes two bytes, so the text is 8000 characters but 16000 bytes and
  // passes only if the limit counts characters.
  std::string e8000;
  for (int i = 0; i < 8000; ++i) e8000 += "\xc3\xa9";
  // With the blanks around it the text is 8004 characters long, so it must be trimmed before it is
  // measured.
  auto kept = transcript("assistant", " \n" + e8000 + "\t ");
  ASSERT_EQ(kept.status, 200u) << kept.body.substr(0, 200);
  EXPECT_EQ(kept.json["text"], e8000);
  EXPECT_TRUE(kept.json["conversation_id"].is_null());
  // One character more, 8001, is too long and answers 400 despite the wording of its message.
  // Blanks alone are empty once trimmed.
  const std::pair<std::string, std::string> refused[] = {
      {e8000 + "\xc3\xa9", "payload too large: voice transcript exceeds 8000 characters"},
      {" \t\n ", "invalid input: voice transcript text must not be empty"},
  };
  for (const auto& [text, message] : refused) {
    auto r = transcript("user", text);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, error_of(message));
  }
  EXPECT_EQ(post("/v1/voice/transcripts", R"({"speaker":"robot","text":"hi"})").status, 422u);
  // Only the assistant's first text is stored; the refused ones left no row.
  EXPECT_EQ(count("SELECT count(*) FROM voice_transcripts"), 1);

  // The assistant's words are only kept; the user's are obeyed as well.
  EXPECT_EQ(transcript("assistant", "pause for 5 minutes").status, 200u);
  EXPECT_EQ(get("/v1/ui").json["paused"], false);
  // Words that are no command are kept, trimmed, and leave the revision at 0.
  auto hello = transcript("user", "  hello  ");
  EXPECT_EQ(hello.json["text"], "hello");
  EXPECT_EQ(get("/v1/ui").json["revision"], 0);
  // Read before the request, so the pause cannot end earlier than 300 seconds after it. The upper
  // bound of 302 leaves two seconds for the request: from second 1000 the end must lie in 1300 to
  // 1302.
  auto before = core::now_utc();
  EXPECT_EQ(transcript("user", "pause for 5 minutes").status, 200u);
  auto ui = get("/v1/ui").json;
  EXPECT_EQ(ui["paused"], true);
  EXPECT_EQ(ui["last_intent"], "Task view paused for 300 seconds");
  auto until = core::parse_rfc3339(ui["pause_until"].get<std::string>());
  ASSERT_TRUE(until);
  EXPECT_GE(until->seconds, before.seconds + 300);
  EXPECT_LE(until->seconds, before.seconds + 302);
  EXPECT_EQ(logged("voice transcript command failed"), 0u);

  auto conversation = core::new_id().to_string();
  // This row is also the newest one, which the list checks below expect in first place.
  auto linked = post("/v1/voice/transcripts",
                     R"({"speaker":"user","text":"thanks","conversation":")" + conversation + R"("})");
  EXPECT_EQ(linked.json["conversation_id"], conversation);

  // The list: newest first, 50 by default, at most 500.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO voice_transcripts (id, speaker, text, conversation_id, created_at) "
      "SELECT printf('00000000-0000-4000-8000-%012d', i), 'user', 'old ' || i, NULL, "
      "printf('2020-01-01T00:%02d:%02dZ', i / 60, i % 60) FROM n");
  // The 600 rows dated 2020 and the five kept above make 605, enough for a limit of 1000 to show
  // the cap of 500.
  const std::pair<std::string, std::size_t> limits[] = {
      {"", 50}, {"?limit=0", 0}, {"?limit=3", 3}, {"?limit=1000", 500}};
  for (const auto& [query, size] : limits) {
    auto list = get("/v1/voice/transcripts" + query);
    ASSERT_EQ(list.status, 200u) << query;
    EXPECT_EQ(list.json.size(), size) << query;
    // A limit of 0 gives an empty list, which has no first entry to look at.
    if (size > 0) {
      EXPECT_EQ(list.json[0]["text"], "thanks") << query;
    }
  }
  // A negative limit is refused, whereas one that is too high is cut to 500.
  EXPECT_EQ(get("/v1/voice/transcripts?limit=-1").status, 400u);
}

}  // namespace
}  // namespace kiv::service::test
