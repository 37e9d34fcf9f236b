// The rules of the shared UI state on a set clock: pauses ending, patches, the exit request and its
// acknowledgement, and the status line.

#include <gtest/gtest.h>

#include <limits>

#include "clock.hpp"
#include "json/api.hpp"
#include "kiv-control/control_state.hpp"
#include "kiv-control/pages.hpp"
#include "kiv-control/ui_rules.hpp"

namespace kiv::control {
namespace {

using test::at;

// Tries an untimed pause, an end one nanosecond ahead and an end equal to now on the same state.
// Only the last may end the pause, and the revision of 1 shows that the two refused calls counted
// nothing.
TEST(UiRules, PauseEndsAtItsEndInstantAndNotBefore) {
  auto now = at("2026-03-01T10:00:00.5Z");
  auto ui = new_ui_state(at("2026-03-01T09:00:00Z"));
  ui.paused = true;
  EXPECT_FALSE(expire_pause(ui, now)) << "an untimed pause never ends by itself";
  auto later = now;
  // `now` has half a second of nanos, so adding one cannot spill over into the next second.
  later.nanos += 1;
  ui.pause_until = later;
  EXPECT_FALSE(expire_pause(ui, now));
  EXPECT_TRUE(ui.paused);
  ui.pause_until = now;
  EXPECT_TRUE(expire_pause(ui, now));
  EXPECT_FALSE(ui.paused);
  EXPECT_FALSE(ui.pause_until);
  EXPECT_EQ(ui.last_intent, "Pause timer elapsed; task view resumed");
  EXPECT_EQ(ui.revision, 1u);
  EXPECT_EQ(ui.updated_at, now);
}

// Covers a patch that repeats the current values, one that changes two members, and one at the
// highest revision.
TEST(UiRules, PatchesChangeOnlyWhatDiffers) {
  auto t0 = at("2026-03-01T09:00:00Z");
  auto t1 = at("2026-03-01T09:00:01Z");
  auto ui = new_ui_state(t0);

  // The values equal those of a new state. Although t1 is passed, updated_at must stay t0, because
  // the stamp moves only with a real change.
  api::UiStatePatch same;
  same.page = "VOICE";
  same.volume = 70;
  same.paused = false;
  EXPECT_FALSE(apply_patch(ui, same, t1));
  EXPECT_EQ(ui.revision, 0u);
  EXPECT_EQ(ui.updated_at, t0);

  // Two members change but the revision rises by one: a patch counts as a single change. " Network
  // " is trimmed and folded to DEVICES, and 250 is cut to 100.
  api::UiStatePatch patch;
  patch.page = " Network ";
  patch.volume = 250;
  EXPECT_TRUE(apply_patch(ui, patch, t1));
  EXPECT_EQ(ui.page, "DEVICES");
  EXPECT_EQ(ui.volume, 100);
  EXPECT_EQ(ui.revision, 1u);
  EXPECT_EQ(ui.updated_at, t1);

  // Assigning {} empties the optional members; otherwise the volume from the patch before would be
  // sent again.
  patch = {};
  patch.page = "weird";
  EXPECT_TRUE(apply_patch(ui, patch, t1));
  EXPECT_EQ(ui.page, "WEIRD");

  // At the maximum the revision stays put instead of wrapping to 0, while the change is still
  // applied and stamped. The stamp is t0, earlier than the t1 before it: times are not compared,
  // the last one given wins.
  ui.revision = std::numeric_limits<std::uint64_t>::max();
  patch = {};
  patch.low_motion = true;
  EXPECT_TRUE(apply_patch(ui, patch, t0));
  EXPECT_EQ(ui.revision, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ui.updated_at, t0);
}

// Page words match whatever their case and with blanks or tabs around them. An unknown or blank
// word gives no page, and the caller picks the fallback.
TEST(UiRules, PageWords) {
  EXPECT_EQ(canonical_page("mic"), "VOICE");
  EXPECT_EQ(canonical_page("QUEUE"), "TASKS");
  EXPECT_EQ(canonical_page("workers"), "AGENTS");
  EXPECT_EQ(canonical_page("Recall"), "MEMORY");
  EXPECT_EQ(canonical_page("emergency"), "POWER");
  EXPECT_EQ(canonical_page("chat"), "CONVERSATION");
  EXPECT_EQ(canonical_page(" hardware\t"), "DEVICES");
  EXPECT_FALSE(canonical_page("kitchen"));
  EXPECT_FALSE(canonical_page("memorie")) << "a word of the parser's page list only";
  EXPECT_FALSE(canonical_page("  "));
}

// A page word is stored as its page, anything else as typed in ASCII capitals. So "lab" is kept as
// LAB here, while the navigate intent turns it into VOICE. " über lab" keeps its leading space and
// its ü, since trimming serves only the word lookup and only ASCII letters are raised.
TEST(UiRules, PatchedPagesAndVolumes) {
  auto t0 = at("2026-03-01T09:00:00Z");
  auto ui = new_ui_state(t0);
  struct Case {
    const char* page;
    const char* stored;
  };
  for (auto [page, stored] : {Case{"memories", "MEMORY"},
                              {"SETTINGS", "POWER"},
                              {"  Tasks ", "TASKS"},
                              {"lab", "LAB"},
                              {" über lab", " üBER LAB"}}) {
    api::UiStatePatch patch;
    patch.page = page;
    apply_patch(ui, patch, t0);
    EXPECT_EQ(ui.page, stored) << page;
  }
  // The revision is read after the loop, so the checks below count just their own changes.
  auto revision = ui.revision;
  api::UiStatePatch again;
  again.page = " über lab";
  EXPECT_FALSE(apply_patch(ui, again, t0)) << "the current page again changes nothing";
  EXPECT_EQ(ui.revision, revision);

  api::UiStatePatch loud;
  loud.volume = 150;
  EXPECT_TRUE(apply_patch(ui, loud, t0));
  EXPECT_EQ(ui.volume, 100);
  EXPECT_FALSE(apply_patch(ui, loud, t0)) << "150 is kept as 100, which it already is";
  EXPECT_EQ(ui.revision, revision + 1);
}

// Sending paused = true to a paused state equals the current value, so the running timer keeps its
// end. Unpausing must drop the end as well, or a later untimed pause would inherit it.
TEST(UiRules, PatchUnpausingATimedPauseClearsItsEnd) {
  auto t0 = at("2026-03-01T09:00:00Z");
  auto ui = new_ui_state(t0);
  ui.paused = true;
  ui.pause_until = at("2026-03-01T10:00:00Z");
  api::UiStatePatch patch;
  patch.paused = true;
  EXPECT_FALSE(apply_patch(ui, patch, t0)) << "already paused";
  EXPECT_TRUE(ui.pause_until);
  patch.paused = false;
  EXPECT_TRUE(apply_patch(ui, patch, t0));
  EXPECT_FALSE(ui.paused);
  EXPECT_FALSE(ui.pause_until);
  EXPECT_FALSE(ui.last_intent) << "a patch records no activity";
}

// The acknowledgement is compared as a parsed id and not as text: the hyphenated lower-case form
// and the 32 capital digits name the same request. A different id must change neither the request
// nor the revision.
TEST(UiRules, ExitRequestIsAcknowledgedByItsIdInAnyUuidForm) {
  auto t0 = at("2026-03-01T09:00:00Z");
  auto t1 = at("2026-03-01T09:00:05Z");
  auto ui = new_ui_state(t0);
  auto id = core::parse_uuid("0f8e2a6c-3b1d-4c5e-9a7b-1c2d3e4f5a6b").value();
  request_exit(ui, id, t0);
  EXPECT_EQ(ui.exit_request, id);
  EXPECT_EQ(ui.exit_requested_at, t0);
  EXPECT_EQ(ui.last_intent, "Exit requested; desktop will close");
  EXPECT_EQ(ui.revision, 1u);

  auto other =
      json::from_text<api::UiStatePatch>(R"({"exit_ack":"00000000000040008000000000000000"})").value();
  EXPECT_FALSE(apply_patch(ui, other, t1)) << "another id leaves the request pending";
  EXPECT_EQ(ui.exit_request, id);

  auto ack = json::from_text<api::UiStatePatch>(R"({"exit_ack":"0F8E2A6C3B1D4C5E9A7B1C2D3E4F5A6B"})");
  // ASSERT and not EXPECT, because the lines below dereference `ack`.
  ASSERT_TRUE(ack) << ack.error().with_path();
  EXPECT_TRUE(apply_patch(ui, *ack, t1));
  EXPECT_FALSE(ui.exit_request);
  EXPECT_FALSE(ui.exit_requested_at);
  EXPECT_EQ(ui.revision, 2u);
  EXPECT_EQ(ui.updated_at, t1);
  // The first match cleared the request, so a repeated acknowledgement finds nothing pending and
  // adds no revision.
  EXPECT_FALSE(apply_patch(ui, *ack, t1)) << "nothing left to acknowledge";
}

// The pause is already a second overdue when the exit is requested. request_exit does not call
// expire_pause, so the revision shows the exit alone.
TEST(UiRules, ExitLeavesADuePauseForTheNextRead) {
  auto t0 = at("2026-03-01T09:00:00Z");
  auto ui = new_ui_state(t0);
  ui.paused = true;
  ui.pause_until = t0;
  request_exit(ui, core::new_id(), at("2026-03-01T09:00:01Z"));
  EXPECT_TRUE(ui.paused);
  EXPECT_EQ(ui.pause_until, t0);
  EXPECT_EQ(ui.revision, 1u);
}

// The line is built from the state alone, without a clock, so a paused state shows its end time
// even if that lies in the past.
TEST(UiRules, StatusLine) {
  auto ui = new_ui_state(at("2026-03-01T09:00:00Z"));
  EXPECT_EQ(format_control_state(ui), "page VOICE · running · volume 70% · motion full");
  ui.paused = true;
  EXPECT_EQ(format_control_state(ui), "page VOICE · paused · volume 70% · motion full");
  ui.page = "TASKS";
  // The .750 is cut off and not rounded: the line says 14:05:09, not 14:05:10.
  ui.pause_until = at("2026-03-01T14:05:09.750Z");
  ui.volume = 40;
  ui.low_motion = true;
  EXPECT_EQ(format_control_state(ui), "page TASKS · paused until 14:05:09 UTC · volume 40% · motion low");
  // Two seconds before 1970: the clock time must still come out as 23:59:58 and not as a negative
  // value.
  ui.pause_until = at("1969-12-31T23:59:58Z");
  ui.volume = 0;
  EXPECT_EQ(format_control_state(ui), "page TASKS · paused until 23:59:58 UTC · volume 0% · motion low");
}

}  // namespace
}  // namespace kiv::control
