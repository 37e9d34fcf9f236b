// The voice snapshot and the two voice controls.

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers.hpp"
#include "local/base/error.hpp"
#include "local/loops/voice.hpp"
#include "local/loops/voice_settings.hpp"
#include "local/loops/wake_adapter.hpp"
#include "replica/voice.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {
namespace {

using test::at;
using test::must;

// Drives the voice snapshot and controls against a fresh home and checks both what they return and
// what they store. Settings live in the replica under the meta key "voice.settings", while the
// session grant and the global stop live in `state_`, and a snapshot combines the two. The helpers
// open a new connection for each call, so a test sees only what an earlier call committed. Tests
// that need the Listening state must switch listening on unmuted and also grant a session that has
// not expired.
class Voice : public test::Home {
 protected:
  // Loads the stored settings directly, so a test can tell what was persisted from what a control
  // merely returned.
  api::VoiceSettings saved() {
    auto db = this->db();
    return must(load_voice_settings(db));
  }
  // Each on a connection of its own, as a worker lane gives one.
  core::Result<api::VoiceSnapshot> try_snapshot() {
    auto c = db();
    return voice_snapshot(state_, c);
  }
  api::VoiceSnapshot snapshot() { return must(try_snapshot()); }
  core::Result<api::VoiceSnapshot> set(bool enabled, bool muted) {
    auto c = db();
    return set_voice(state_, c, enabled, muted);
  }
  core::Result<api::VoiceSnapshot> toggle() {
    auto c = db();
    return toggle_voice(state_, c);
  }
  // A negative offset makes a grant that has already expired: -1 puts its expiry one second in the
  // past.
  void grant(std::string token, std::int64_t seconds_from_now) {
    auto when = core::now_utc();
    when.seconds += seconds_from_now;
    state_.set_voice_session({std::move(token), when, sync::VoiceSessionKind::Realtime});
  }
};

// The snapshot itself does the saving: the meta key is absent before the call, and afterwards a
// separate connection reads the platform back.
TEST_F(Voice, FirstSnapshotSavesThePlatformAndIsDisabled) {
  auto conn = db();
  EXPECT_FALSE(replica::get_meta(conn, "voice.settings"));
  auto snap = snapshot();
  EXPECT_EQ(snap.state, api::VoiceState::Disabled);
  EXPECT_EQ(snap.settings.platform, core::DevicePlatform::Linux);
  EXPECT_TRUE(snap.settings.muted);
  EXPECT_EQ(snap.settings.wake_phrase, "kiv");
  EXPECT_TRUE(snap.can_background_listen);
  EXPECT_FALSE(snap.session.available);
  EXPECT_EQ(snap.session.kind, sync::VoiceSessionKind::Unconfigured);
  EXPECT_EQ(snap.wake.backend, "none");
  EXPECT_EQ(saved().platform, core::DevicePlatform::Linux);
}

// Switching listening off stores muted even though the call asked for unmuted. From there the
// toggles go off to on and unmuted, then to muted, then back to unmuted with listening still on.
TEST_F(Voice, ControlsCycleAndTurningOffMutes) {
  auto on = set(false, false);
  ASSERT_TRUE(on);
  EXPECT_TRUE(saved().muted);
  EXPECT_FALSE(saved().listening_enabled);

  auto first = toggle().value();
  EXPECT_TRUE(first.settings.listening_enabled);
  EXPECT_FALSE(first.settings.muted);
  // Listening is on and unmuted, but no session has been granted, so the state cannot be
  // Listening.
  EXPECT_EQ(first.state, api::VoiceState::Unavailable);
  EXPECT_TRUE(toggle().value().settings.muted);
  auto third = toggle().value();
  EXPECT_FALSE(third.settings.muted);
  EXPECT_TRUE(third.settings.listening_enabled);
}

TEST_F(Voice, SessionDecidesBetweenListeningAndUnavailable) {
  ASSERT_TRUE(set(true, false));
  // An empty token counts as no session despite the hour left on it, and its expiry is not
  // reported either.
  grant("", 3600);
  auto empty = snapshot();
  EXPECT_EQ(empty.state, api::VoiceState::Unavailable);
  EXPECT_FALSE(empty.session.available);
  EXPECT_FALSE(empty.session.expires_at);

  grant("t", -1);
  EXPECT_EQ(snapshot().state, api::VoiceState::Unavailable);
  grant("t", 3600);
  auto live = snapshot();
  EXPECT_EQ(live.state, api::VoiceState::Listening);
  EXPECT_EQ(live.session.kind, sync::VoiceSessionKind::Realtime);
  EXPECT_TRUE(live.session.expires_at);

  // Passing the clock in makes the boundary exact: a grant whose expiry equals the current time is
  // already over.
  auto now = at("2026-01-01T00:00:00Z");
  EXPECT_FALSE(
      session_status(sync::VoiceSessionGrant{"t", now, sync::VoiceSessionKind::Realtime}, now).available);
}

TEST_F(Voice, GlobalStopRefusesControlsAndReadsStopped) {
  ASSERT_TRUE(set(true, false));
  auto before = saved();
  state_.set_stop(true, std::nullopt);
  EXPECT_EQ(snapshot().state, api::VoiceState::Stopped);
  auto settings = before;
  // Zero is outside the accepted 50 to 200, so getting the 409 instead of a validation error
  // proves the stop is checked before the settings.
  settings.speaking_rate = 0;
  auto c = db();
  // All three controls run while the list is built, before the first result is checked.
  for (auto result : {set(false, true), toggle(), change_voice_settings(state_, c, settings)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(LocalApiError::from_error(result.error()),
              (LocalApiError{"global stop is active; voice controls are disabled", 409}));
  }
  // Comparing the whole settings as JSON catches a refused control that still wrote some field.
  EXPECT_EQ(json::to_text(saved()), json::to_text(before));
}

// The wake adapter's look at the settings keeps its connection: a change committed on another one counts
// at the next look, and so does a replica file put in place of the one it has open.
TEST_F(Voice, TheWakePermissionSeesEveryChangeAtTheNextLook) {
  // With a valid session in place throughout, the answers below depend only on the settings and
  // the global stop.
  grant("t", 3600);
  WakePermission permission(replica::db_path(home_));
  EXPECT_FALSE(permission.allowed(state_)) << "listening is off until it is switched on";
  ASSERT_TRUE(set(true, false));
  EXPECT_TRUE(permission.allowed(state_));
  // A second look with nothing changed in between must give the same answer.
  EXPECT_TRUE(permission.allowed(state_));
  ASSERT_TRUE(set(true, true));
  EXPECT_FALSE(permission.allowed(state_));
  ASSERT_TRUE(set(true, false));
  EXPECT_TRUE(permission.allowed(state_));
  state_.set_stop(true, std::nullopt);
  EXPECT_FALSE(permission.allowed(state_));
  state_.set_stop(false, std::nullopt);
  {
    // The block closes this connection before the database files are removed below.
    auto c = db();
    must(replica::set_meta(c, "voice.settings", "nope"));
  }
  EXPECT_FALSE(permission.allowed(state_)) << "settings that do not read";

  const auto file = replica::db_path(home_);
  // The write-ahead log and shared-memory files go too, since leftovers from the old database must
  // not be paired with the new one. Removing a file that is not there is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  ASSERT_TRUE(set(true, false));
  EXPECT_TRUE(permission.allowed(state_)) << "the new file's settings";
}

TEST_F(Voice, SavedSettingsAreValidatedAndBadTextFails) {
  auto db = this->db();
  // One character in two UTF-8 bytes.
  const std::string e = "\xc3\xa9";
  auto with = [](auto change) {
    api::VoiceSettings s;
    change(s);
    return s;
  };
  // An empty message marks settings that must be accepted. Text of blanks alone counts as empty,
  // yet surrounding blanks count towards the length: "x" plus 63 letters is 64 and passes, two
  // spaces plus 63 is 65 and fails.
  const std::pair<api::VoiceSettings, std::string_view> cases[] = {
      {with([&](auto& s) { s.wake_phrase = "  abc  "; }), ""},
      {with([&](auto& s) { s.wake_phrase = std::string(32, 'w'); }), ""},
      {with([&](auto& s) {
         // 32 characters but 64 bytes, so this passes only if the limit counts characters.
         s.wake_phrase.clear();
         for (int i = 0; i < 32; ++i) s.wake_phrase += e;
       }),
       ""},
      {with([&](auto& s) { s.wake_phrase = std::string(33, 'w'); }), "wake phrase must be 1-32 characters"},
      {with([&](auto& s) { s.wake_phrase = "   "; }), "wake phrase must be 1-32 characters"},
      {with([&](auto& s) { s.voice = "x" + std::string(63, 'v'); }), ""},
      {with([&](auto& s) { s.voice = "  " + std::string(63, 'v'); }), "voice must be 1-64 characters"},
      {with([&](auto& s) { s.voice = " \t "; }), "voice must be 1-64 characters"},
      {with([&](auto& s) { s.speaking_rate = 50; }), ""},
      {with([&](auto& s) { s.speaking_rate = 200; }), ""},
      {with([&](auto& s) { s.speaking_rate = 49; }), "speaking rate must be between 50 and 200"},
      {with([&](auto& s) { s.speaking_rate = 201; }), "speaking rate must be between 50 and 200"},
      {with([&](auto& s) {
         // Two rules are broken at once, and the wake phrase is the one reported.
         s.wake_phrase = std::string(33, 'w');
         s.speaking_rate = 0;
       }),
       "wake phrase must be 1-32 characters"},
  };
  for (const auto& [settings, message] : cases) {
    // This local hides the fixture's `saved()`, hence the explicit `this->` below.
    auto saved = save_voice_settings(db, settings);
    if (message.empty()) {
      EXPECT_TRUE(saved) << json::to_text(settings);
      EXPECT_EQ(this->saved().wake_phrase, settings.wake_phrase) << "stored as given";
    } else {
      ASSERT_FALSE(saved) << json::to_text(settings);
      EXPECT_EQ(saved.error().joined(), "invalid input: " + std::string(message));
    }
  }

  // Well-formed JSON with a number where a boolean belongs, so it fails on the field's type.
  must(replica::set_meta(db, "voice.settings", "{\"muted\":1}"));
  auto snap = try_snapshot();
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().message(), "could not read saved voice settings");
  EXPECT_EQ(LocalApiError::from_error(toggle().error()).status, 500);

  // Saved settings that read but break a rule are a fault of the replica, not a refusal of the request.
  auto broken = with([](auto& s) { s.speaking_rate = 500; });
  // Written straight to the meta key because `save_voice_settings` would refuse these values.
  must(replica::set_meta(db, "voice.settings", json::to_text(broken)));
  snap = try_snapshot();
  ASSERT_FALSE(snap);
  EXPECT_EQ(LocalApiError::from_error(snap.error()),
            (LocalApiError{"invalid input: speaking rate must be between 50 and 200", 500}));
}

TEST_F(Voice, SnapshotShowsThe50NewestTranscripts) {
  {
    auto db = this->db();
    auto tx = test::write_tx(db);
    // One second apart, so the order is definite. Texts run from "0" to "59"; the newest 50,
    // newest first, are "59" down to "10".
    for (int i = 0; i < 60; ++i) {
      auto when = at("2026-01-01T00:00:00Z");
      when.seconds += i;
      must(replica::save_voice_transcript(
          db, {core::new_id(), api::TranscriptSpeaker::User, std::to_string(i), when, std::nullopt}));
    }
    // The snapshot reads on another connection, which sees these rows only once they are
    // committed.
    test::commit(tx);
  }
  auto snap = snapshot();
  ASSERT_EQ(snap.transcripts.size(), 50u);
  EXPECT_EQ(snap.transcripts.front().text, "59");
  EXPECT_EQ(snap.transcripts.back().text, "10");
}

}  // namespace
}  // namespace kiv::local
