// The window's handlers: what each does at once on the UI thread and which request follows.

#include <gtest/gtest.h>

#include "desktop/handlers.hpp"
#include "desktop/ui_posts.hpp"
#include "host_fixture.hpp"
#include "json/api.hpp"

namespace kiv::desktop::test {
namespace {

using namespace std::chrono_literals;

// The tests play the user on the window and look at two things apart: what a handler did before it
// returned, and the requests that detached tasks send later.
class Handlers : public HostTest {
 protected:
  Handlers() {
    install_handlers(window, ctx);
    // A complete UI state as the reply lets publications succeed, so they add no failure notice to
    // the ones a test expects.
    service.route("POST", "/v1/ui/state", 200, json::to_text(ui()));
  }
  std::vector<std::string> post_bodies(const std::string& target) const {
    std::vector<std::string> out;
    for (const auto& r : service.seen()) {
      // The target must match in full, query included. Bodies come out in the order the service
      // received them.
      if (r.method == "POST" && r.target == target) out.push_back(r.body);
    }
    return out;
  }
};

// The bytes are added up and reduced modulo 256: "VOICE" is 86+79+73+67+69 = 374, less 256 gives
// 118. Case matters ("voice" gives 22), and a non-ASCII letter counts by its UTF-8 bytes: 195+169
// = 364 gives 108.
TEST(TabCue, IndexIsTheBytesOfThePageNameModulo256) {
  struct Case {
    std::string page;
    unsigned index;
  };
  const Case cases[] = {{"VOICE", 118},
                        {"AGENTS", 194},
                        {"MEMORY", 217},
                        {"DEVICES", 3},
                        {"POWER", 141},
                        {"TASKS", 134},
                        {"SETTINGS", 113},
                        {"CONVERSATION", 155},
                        {"", 0},
                        {"voice", 22},
                        {"\xc3\xa9", (0xc3 + 0xa9) % 256}};
  for (const auto& c : cases) EXPECT_EQ(tab_cue_index(c.page), c.index) << c.page;
}

TEST_F(Handlers, AllTenAreInstalled) {
  EXPECT_TRUE(window.all_handlers_installed());
}

// Choosing the page that is already shown is not filtered out: it plays the cue and publishes
// again. The empty name is passed on like any other, with cue 0.
TEST_F(Handlers, APageChoiceCuesStoresRendersAndPublishes) {
  window.select_page("DEVICES");
  window.select_page("DEVICES");  // the same page again repeats everything
  window.select_page("");
  EXPECT_EQ(recorded_cues().played,
            (std::vector{sounds::SoundCue::tab(3), sounds::SoundCue::tab(3), sounds::SoundCue::tab(0)}));
  // Read without waiting or pumping, so the handler must have stored the page before it returned.
  EXPECT_EQ(ctx.shared->state.get().page, "");
  ASSERT_TRUE(seen(3, "POST", "/v1/ui/state"));
  auto bodies = post_bodies("/v1/ui/state");
  // Each publication is a task of its own on several workers, so the order of arrival is not
  // fixed; sorting makes the comparison independent of it.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies,
            (std::vector<std::string>{R"({"page":""})", R"({"page":"DEVICES"})", R"({"page":"DEVICES"})"}));
  ASSERT_TRUE(settle([&] { return window.text(TextProperty::console_text).starts_with("> CONVERSATION"); }));
}

// White space here includes the no-break space (c2 a0) and the ideographic space (e3 80 80), not
// just ASCII. It is cut at both ends, while the space inside "hi there" stays.
TEST_F(Handlers, BlankMessagesStartNothingAndOthersAreTrimmed) {
  for (std::string blank : {"", "   ", "\t\n\r", "\xc2\xa0\xe3\x80\x80 "}) window.submit(blank);
  service.route("POST", "/v1/messages", 200,
                json::to_text(api::SendMessageResponse{id(1), id(2), id(3), 1, false, 0, std::nullopt}));
  window.submit("\xe3\x80\x80  hi there \xc2\xa0\n");
  ASSERT_TRUE(seen(1, "POST", "/v1/messages"));
  // Leaves time for a request wrongly started by a blank message to arrive before the bodies are
  // compared.
  quiet(100ms);
  EXPECT_EQ(post_bodies("/v1/messages"),
            std::vector<std::string>{R"({"text":"hi there","conversation":null})"});
}

// A row number is looked up in the cached snapshot, not asked of the service. With nothing cached,
// or with an index equal to the list's length, the click changes nothing and sends nothing.
TEST_F(Handlers, ConversationRowsSelectFromTheCachedSnapshot) {
  window.click_conversation(0);  // nothing cached yet
  DashboardSnapshot cached;
  cached.conversations = {conversation(1), conversation(2)};
  ctx.shared->last_snapshot.set(cached);
  window.click_conversation(2);  // the list's length
  quiet(100ms);
  EXPECT_EQ(service.seen().size(), 0u);
  EXPECT_FALSE(ctx.shared->state.get().selected_conversation);

  // A negative index is taken as the first row, so -1 selects id(1).
  window.click_conversation(-1);
  EXPECT_EQ(ctx.shared->state.get().selected_conversation, id(1));
  window.click_conversation(1);
  EXPECT_EQ(ctx.shared->state.get().selected_conversation, id(2));
  // The two loads may arrive in either order, so each is looked for by its own path.
  ASSERT_TRUE(seen(1, "GET", "/v1/conversations/" + id(2).to_string() + "/messages?limit=50"));
  EXPECT_TRUE(seen(1, "GET", "/v1/conversations/" + id(1).to_string() + "/messages?limit=50"));
  // Unlike a page choice, a click on a conversation plays no cue.
  EXPECT_TRUE(recorded_cues().played.empty());
}

// The flag is written first, then the view is rendered, and the notice about the pause comes last.
// The order matters because the render writes notice_text as well: an earlier notice would be
// overwritten by its status line.
TEST_F(Handlers, PauseTogglesFlagViewAndNoticeInThatOrder) {
  window.press_pause();
  window.pump();
  auto writes = window.writes();
  // Guards the indexing below: flag, status line and final notice make at least three writes.
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes.front(), "pause_active=true");
  EXPECT_EQ(writes[1], "notice_text=Local service unreachable — start kiv-service");
  EXPECT_EQ(writes.back(),
            "notice_text=Task view paused (shared UI state; no task-controller pause endpoint)");
  EXPECT_EQ(window.text(TextProperty::assistant_state), "IDLE");

  window.press_pause();
  window.pump();
  EXPECT_EQ(window.notices().back(), "Task view resumed");
  EXPECT_FALSE(ctx.shared->state.get().paused);
  ASSERT_TRUE(seen(2, "POST", "/v1/ui/state"));
  auto bodies = post_bodies("/v1/ui/state");
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"paused":false})", R"({"paused":true})"}));
}

TEST_F(Handlers, MotionTogglesTheStyleWithoutARender) {
  window.press_motion();
  window.pump();
  // Comparing the complete list shows that no view was rendered, since that would add more writes.
  // The publication still goes out and is checked below.
  EXPECT_EQ(window.writes(),
            (std::vector<std::string>{"low_motion_enabled=true", "notice_text=Low-motion mode enabled"}));
  window.press_motion();
  window.pump();
  EXPECT_EQ(window.notices().back(), "Full animation enabled");
  EXPECT_FALSE(window.low_motion_enabled());
  ASSERT_TRUE(seen(2, "POST", "/v1/ui/state"));
  auto bodies = post_bodies("/v1/ui/state");
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"low_motion":false})", R"({"low_motion":true})"}));
}

TEST_F(Handlers, ButtonsStartTheirRequests) {
  service.route("POST", "/v1/sync", 200, R"({"pushed":1,"pulled":2})");
  service.route("POST", "/v1/control/stop", 200, R"({"global_stop":true})");
  service.route("POST", "/v1/voice/toggle", 200, json::to_text(voice(api::VoiceState::Listening)));
  window.press_sync();
  window.press_stop_all();
  window.press_voice();
  window.press_refresh();
  // Holds even if a reply is already in: the tasks post closures, and none runs until this thread
  // pumps.
  EXPECT_TRUE(window.writes().empty());  // nothing shows before the tasks report
  ASSERT_TRUE(settle([&] { return window.notices().size() >= 3; }));
  EXPECT_TRUE(seen(1, "POST", "/v1/sync"));
  EXPECT_TRUE(seen(1, "POST", "/v1/control/stop"));
  EXPECT_TRUE(seen(1, "POST", "/v1/voice/toggle"));
  // Four in all: one for the refresh button and one each after sync, stop and voice.
  EXPECT_TRUE(seen(4, "GET", "/v1/status"));  // the button's refresh and one after each action
}

TEST_F(Handlers, DemoNextOnlySaysItIsDisabled) {
  // Set by hand to show that the demo button leaves an active emergency stop as it is. The record
  // is then cleared so that this write does not count.
  window.set_flag(FlagProperty::emergency_stop, true);
  window.clear_writes();
  window.press_demo_next();
  window.pump();
  EXPECT_EQ(window.writes(), std::vector<std::string>{"notice_text=Demo mode is disabled in production"});
  EXPECT_TRUE(window.flag(FlagProperty::emergency_stop));
  // A request would come from a detached task, so the check waits a little before it trusts the
  // empty list.
  quiet(100ms);
  EXPECT_TRUE(service.seen().empty());
}

TEST(UiPosts, RunInOrderOnlyWhileTheLoopAndTheWindowLive) {
  auto window = std::make_unique<FakeWindow>();
  // The handle shares ownership of the queue, which is what keeps the posts valid after the window
  // has been destroyed.
  auto handle = window->handle();
  // Posted before the loop runs: applied in order when it starts.
  post_low_motion(handle, true);
  post_notice(handle, "first");
  // The third argument also sets emergency_stop, as a write that follows the notice.
  post_notice(handle, "stop", true);
  // The join fixes the order: the worker's notice is queued before the close. It is still applied
  // on this thread, within the loop.
  std::thread([handle] { post_notice(handle, "from a worker"); }).join();
  post_close(handle);
  ASSERT_TRUE(window->show_and_run());
  // "shown" comes first although the posts were made earlier, because posting merely queues. The
  // close is the last post, so nothing stands between it and the end of the loop.
  EXPECT_EQ(window->writes(),
            (std::vector<std::string>{"shown", "low_motion_enabled=true", "notice_text=first",
                                      "notice_text=stop", "emergency_stop=true", "notice_text=from a worker",
                                      "hide_and_quit", "loop ended"}));
  // After the loop has ended, and after the window is gone, posts do nothing.
  post_notice(handle, "late");
  // Zero because the post was refused when it was made, not because it is still waiting.
  EXPECT_EQ(window->pump(), 0u);
  window.reset();
  post_notice(handle, "later");
  post_close(handle);
}

}  // namespace
}  // namespace kiv::desktop::test
