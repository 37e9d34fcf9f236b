// What the control intents do to the UI state and the texts they answer with, on a set clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.hpp"
#include "json/api.hpp"
#include "kiv-control/ui_commands.hpp"
#include "kiv-control/ui_rules.hpp"

namespace kiv::control {
namespace {

using test::at;

// The two clock values lie 30 minutes and a quarter second apart. The fraction on kNow is there on
// purpose: a pause end worked out from it has to keep the .25, while the status line has to drop
// it.
const core::UtcTime kStart = at("2026-03-01T09:00:00Z");
const core::UtcTime kNow = at("2026-03-01T09:30:00.25Z");

// Runs one intent per fresh state and checks that the returned text, last_intent, the revision and
// the stamp agree. "lab" is no page word, so navigation falls back to kDefaultPage and the text
// names VOICE; " tasks" shows that surrounding blanks are ignored.
TEST(UiCommands, IntentsOfTheUiStateRecordTheirMessage) {
  struct Case {
    api::ControlIntent intent;
    std::string message;
  };
  const std::vector<Case> cases = {
      {api::NavigateIntent{"lab"}, "Page set to VOICE"},
      {api::NavigateIntent{" tasks"}, "Page set to TASKS"},
      {api::PauseIntent{}, "Task view paused"},
      {api::PauseIntent{300}, "Task view paused for 300 seconds"},
      {api::ResumeUiIntent{}, "Task view resumed"},
      {api::SetMotionIntent{true}, "Low-motion mode enabled"},
      {api::SetMotionIntent{false}, "Full animation enabled"},
      {api::RefreshIntent{}, "Dashboard refresh requested"},
      {api::VolumeIntent{}, "Volume set to 70%"},  // stores the same volume and still counts
  };
  for (const auto& c : cases) {
    // A new state for each case keeps the expected revision at 1; with a shared one it would
    // depend on the order of the table.
    auto ui = new_ui_state(kStart);
    auto message = run_ui_intent(ui, c.intent, kNow);
    auto what = json::to_text(c.intent);
    EXPECT_EQ(message, c.message) << what;
    EXPECT_EQ(ui.last_intent, c.message) << what;
    EXPECT_EQ(ui.revision, 1u) << what;
    EXPECT_EQ(ui.updated_at, kNow) << what;
  }

  // The second half sends one state through five intents in a row, so that a later step meets what
  // an earlier one left behind.
  auto ui = new_ui_state(kStart);
  run_ui_intent(ui, api::NavigateIntent{"lab"}, kNow);
  EXPECT_EQ(ui.page, "VOICE");
  run_ui_intent(ui, api::PauseIntent{300}, kNow);
  EXPECT_TRUE(ui.paused);
  // 09:30:00.25 plus 300 seconds gives 09:35:00.25: only the whole seconds move and the fraction
  // carries over.
  EXPECT_EQ(ui.pause_until, at("2026-03-01T09:35:00.25Z"));
  run_ui_intent(ui, api::PauseIntent{}, kNow);
  EXPECT_TRUE(ui.paused);
  EXPECT_FALSE(ui.pause_until) << "an untimed pause replaces a timed one";
  run_ui_intent(ui, api::ResumeUiIntent{}, kNow);
  EXPECT_FALSE(ui.paused);
  run_ui_intent(ui, api::SetMotionIntent{true}, kNow);
  EXPECT_TRUE(ui.low_motion);
  // Five intents give five changes. The timed pause was replaced before its end at 09:35:00.25 was
  // reached, so no expiry adds a sixth.
  EXPECT_EQ(ui.revision, 5u);
}

// Checks next_volume through the whole command. A level of 150 is cut to 100, 95 + 10 = 105 is cut
// to 100, and 5 - 10 = -5 is raised to 0. The last two rows use the ends of the 16-bit step: 0 +
// 32767 and 100 - 32768 must be clamped and not wrap around in a narrow type.
TEST(UiCommands, VolumeFromTheCurrentOne) {
  struct Case {
    std::uint8_t current;
    api::VolumeIntent intent;
    std::uint8_t stored;
  };
  // Only the first entry names Case: the list's element type is deduced from it, and the bare
  // braces after it then initialise that type.
  for (auto [current, intent, stored] : {Case{70, {150, 0}, 100},
                                         {70, {40, -10}, 40},  // a level wins over a step
                                         {95, {std::nullopt, 10}, 100},
                                         {5, {std::nullopt, -10}, 0},
                                         {70, {std::nullopt, 0}, 70},
                                         {0, {std::nullopt, 32767}, 100},
                                         {100, {std::nullopt, -32768}, 0}}) {
    auto ui = new_ui_state(kStart);
    ui.volume = current;
    auto message = run_ui_intent(ui, intent, kNow);
    EXPECT_EQ(ui.volume, stored) << json::to_text(intent) << " from " << int{current};
    EXPECT_EQ(message, "Volume set to " + std::to_string(stored) + "%");
  }
}

// An expired pause is one change and the command is another, hence revision 2. For the volume
// intent this also proves that the pause is counted once, although run_ui_intent and ui_set_volume
// both call expire_pause. For PauseIntent{60} the old pause ends first and a new one starts.
TEST(UiCommands, AChangeThatEndsAPauseCountsTwice) {
  for (const api::ControlIntent& intent :
       {api::ControlIntent{api::NavigateIntent{"agents"}},
        api::ControlIntent{api::VolumeIntent{std::nullopt, 5}}, api::ControlIntent{api::RefreshIntent{}},
        api::ControlIntent{api::PauseIntent{60}}}) {
    auto ui = new_ui_state(kStart);
    ui.paused = true;
    // The fields are set directly, which leaves the revision at 0, so the count below comes from
    // the command alone.
    ui.pause_until = kNow;  // its end instant counts as elapsed
    auto message = run_ui_intent(ui, intent, kNow);
    EXPECT_EQ(ui.revision, 2u) << json::to_text(intent);
    EXPECT_EQ(ui.last_intent, message) << "the command's text replaces the expiry text";
  }
  // The same rule for record_ui_activity, called directly because no intent in run_ui_intent leads
  // to it.
  auto ui = new_ui_state(kStart);
  ui.paused = true;
  ui.pause_until = kNow;
  record_ui_activity(ui, "Voice listening", kNow);
  EXPECT_FALSE(ui.paused);
  EXPECT_EQ(ui.revision, 2u);
  EXPECT_EQ(ui.last_intent, "Voice listening");
}

// Status is the one intent here that answers without recording: with no due pause the revision
// stays 0 and last_intent stays empty.
TEST(UiCommands, StatusReadsAndRecordsNothing) {
  auto ui = new_ui_state(kStart);
  EXPECT_EQ(run_ui_intent(ui, api::StatusIntent{}, kNow), "page VOICE · running · volume 70% · motion full");
  EXPECT_EQ(ui.revision, 0u);
  EXPECT_FALSE(ui.last_intent);

  // 90 seconds after 09:30:00.25 is 09:31:30.25, which the status line shows as 09:31:30. The
  // revision of 1 checked below belongs to this pause and not to the status read that follows it.
  run_ui_intent(ui, api::PauseIntent{90}, kNow);
  EXPECT_EQ(run_ui_intent(ui, api::StatusIntent{}, kNow),
            "page VOICE · paused until 09:31:30 UTC · volume 70% · motion full");
  EXPECT_EQ(ui.revision, 1u);

  // Exactly the pause's end, fraction included. The status call ends the pause before it formats,
  // so the line already says running, and last_intent keeps the expiry text because status puts
  // none of its own over it.
  auto end = at("2026-03-01T09:31:30.25Z");
  EXPECT_EQ(run_ui_intent(ui, api::StatusIntent{}, end), "page VOICE · running · volume 70% · motion full");
  EXPECT_EQ(ui.revision, 2u) << "only the pause that ended counts";
  EXPECT_EQ(ui.last_intent, "Pause timer elapsed; task view resumed");
}

// These intents must come back as an empty optional with the state unchanged. The pause has been
// due since kStart, half an hour before kNow, yet it stays: the fallback branch does not even call
// expire_pause, so the revision remains 0.
TEST(UiCommands, IntentsThatReachOutsideAreLeftToTheService) {
  for (const api::ControlIntent& intent :
       {api::ControlIntent{api::ToggleVoiceIntent{}}, api::ControlIntent{api::SetVoiceIntent{true, false}},
        api::ControlIntent{api::StopAllIntent{}}, api::ControlIntent{api::ResumeAllIntent{}},
        api::ControlIntent{api::SyncIntent{}}, api::ControlIntent{api::ExitIntent{}}}) {
    auto ui = new_ui_state(kStart);
    ui.paused = true;
    ui.pause_until = kStart;
    EXPECT_FALSE(run_ui_intent(ui, intent, kNow)) << json::to_text(intent);
    EXPECT_EQ(ui.revision, 0u);
    EXPECT_TRUE(ui.paused);
  }
}

// A reply succeeds only when its global_stop equals what was asked for, so the same `cleared`
// reply fails a stop and confirms a resume. A sync that carries an error still reports its counts,
// but with success false.
TEST(UiCommands, RelayedStopResumeAndSyncTexts) {
  using Reply = std::expected<sync::ControlStateResponse, std::string>;
  const Reply stopped = sync::ControlStateResponse{true, std::nullopt, kNow};
  const Reply cleared = sync::ControlStateResponse{false, std::nullopt, kNow};
  const Reply failed = std::unexpected(std::string("not logged in; run `kiv login`"));
  struct Case {
    CommandOutcome outcome;
    bool success;
    std::string_view message;
  };
  using Sync = std::expected<api::SyncNowResponse, std::string>;
  for (const auto& [outcome, success, message] : {
           Case{stop_outcome(stopped), true, "EMERGENCY STOP CONFIRMED by the policy service"},
           {stop_outcome(cleared), false, "Stop request was not confirmed by the policy service"},
           {stop_outcome(failed), false, "Stop failed: not logged in; run `kiv login`"},
           {resume_outcome(cleared), true, "Global stop cleared by the policy service"},
           {resume_outcome(stopped), false, "Resume request was not confirmed by the policy service"},
           {resume_outcome(failed), false, "Resume failed: not logged in; run `kiv login`"},
           {sync_outcome(Sync{api::SyncNowResponse{3, 12, 40, std::nullopt}}), true,
            "Sync complete \u2014 pushed 3, pulled 12"},
           {sync_outcome(Sync{api::SyncNowResponse{0, 2, 40, "server unreachable: connection refused"}}),
            false, "Sync complete \u2014 pushed 0, pulled 2 \u00b7 server unreachable: connection refused"},
           {sync_outcome(Sync{std::unexpected(std::string("could not pull: server unreachable"))}), false,
            "Sync failed: could not pull: server unreachable"},
       }) {
    EXPECT_EQ(outcome.message, message);
    EXPECT_EQ(outcome.success, success) << message;
  }
}

TEST(UiCommands, VoiceTextsAndWhenASessionIsAskedFor) {
  EXPECT_EQ(voice_message(api::VoiceState::Listening), "Voice listening");
  EXPECT_EQ(voice_message(api::VoiceState::Unavailable), "Voice unavailable");

  api::VoiceSnapshot on;
  on.settings.listening_enabled = true;
  on.settings.muted = false;
  api::VoiceSnapshot off;  // the defaults: listening off, muted
  // Copied after `on` got its settings, so the two snapshots differ in nothing but the available
  // session.
  api::VoiceSnapshot on_with_session = on;
  on_with_session.session.available = true;
  struct Case {
    api::ControlIntent intent;
    // A reference, so the snapshots have to outlive `cases`; they are declared above it for that
    // reason.
    const api::VoiceSnapshot& snapshot;
    bool asks;
  };
  // A session is asked for only when listening ends up on and unmuted with none available.
  // SetVoiceIntent{true, false} asks even with the `off` snapshot, since its own flags decide,
  // whereas a toggle goes by the snapshot's settings.
  const std::vector<Case> cases = {
      {api::ToggleVoiceIntent{}, on, true},
      {api::ToggleVoiceIntent{}, off, false},  // the toggled settings are what count
      {api::ToggleVoiceIntent{}, on_with_session, false},
      {api::SetVoiceIntent{true, false}, off, true},  // set_voice reads its own flags
      {api::SetVoiceIntent{true, true}, on, false},
      {api::SetVoiceIntent{false, false}, on, false},
      {api::SetVoiceIntent{true, false}, on_with_session, false},
      {api::SyncIntent{}, on, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_voice_session(c.intent, c.snapshot), c.asks) << json::to_text(c.intent);
  }
}

}  // namespace
}  // namespace kiv::control
