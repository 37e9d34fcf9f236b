// Each action's request, body and notice, and the refresh that follows it.

#include <gtest/gtest.h>

#include "desktop/actions.hpp"
#include "host_fixture.hpp"
#include "json/api.hpp"

namespace kiv::desktop::test {
namespace {

using namespace std::chrono_literals;

// Each action runs on the runtime's workers while the test thread plays the UI thread. What an
// action posts to the window therefore shows up once this thread pumps, which lets a test look at
// the writes step by step.
class Actions : public HostTest {
 protected:
  // Runs the action to its end, then the window's queue.
  // The action's own notice comes before the refresh it triggers: it is the first one after this.
  void act(boost::asio::awaitable<void> action) {
    // Dropping earlier writes lets a test take notices().front() or writes()[0] as the action's
    // own.
    window.clear_writes();
    // The future turns the coroutine into something this thread can block on. While it blocks
    // nothing is pumped, so closures the action posts wait in the window's queue in the order they
    // were posted.
    auto done = boost::asio::co_spawn(ctx.runtime, std::move(action), boost::asio::use_future);
    done.wait();
    window.pump();
  }
  // The refresh after an action sends GETs that may or may not have arrived yet. Leaving them out
  // makes at(0) the action's own request however far the refresh has got.
  std::vector<SeenRequest> posts() const {
    auto all = service.seen();
    std::erase_if(all, [](const SeenRequest& r) { return r.method != "POST"; });
    return all;
  }
  // The action's refresh has come and its view has been applied (current_page is its last write).
  bool refreshed() {
    // The status request shows that a refresh began, and the current_page write that its view
    // reached the window. act() cleared the writes, so a match cannot come from an earlier case.
    return seen(1, "GET", "/v1/status") && settle([&] {
             const auto& w = window.writes();
             return std::any_of(w.begin(), w.end(),
                                [](const auto& x) { return x.starts_with("current_page="); });
           });
  }
};

// A 200 reply with valid JSON counts as a completed sync whatever its shape. A count that is
// missing, negative or fractional shows as 0, so {"pulled":3} gives "pushed 0, pulled 3", and an
// "error" member beside the counts does not change the notice. An HTTP error or broken JSON gives
// "Sync failed" with the reply quoted.
TEST_F(Actions, SyncShowsTheCounts) {
  struct Case {
    unsigned status;
    std::string reply;
    std::string notice;
  };
  const Case cases[] = {
      {200, R"({"pushed":2,"pulled":5,"cursor":9,"error":"centre slow"})",
       "Sync complete — pushed 2, pulled 5"},
      {200, R"({"pushed":-1,"pulled":1.5})", "Sync complete — pushed 0, pulled 0"},
      {200, R"({"pulled":3})", "Sync complete — pushed 0, pulled 3"},
      {200, "[1,2]", "Sync complete — pushed 0, pulled 0"},
      {200, "7", "Sync complete — pushed 0, pulled 0"},
      {400, R"({"error":"not logged in"})",
       R"(Sync failed: local service returned 400 Bad Request: {"error":"not logged in"})"},
      {200, "{", "Sync failed: unexpected local response: {: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Requests of the previous case must go, or posts().at(0) would still be the first case's.
    service.clear_seen();
    service.route("POST", "/v1/sync", c.status, c.reply);
    act(request_sync(ctx));
    EXPECT_EQ(window.notices().front(), c.notice);
    EXPECT_EQ(posts().at(0).body, "{}");
    // This holds for the failing cases too: a failed sync is still followed by a refresh. Waiting
    // for its view also keeps that view out of the next case's writes.
    EXPECT_TRUE(refreshed());
  }
}

// Confirmation needs an object whose "global_stop" is the JSON boolean true. The string "true",
// the number 1 and a bare true as the whole reply all count as not confirmed, so the window does
// not announce a stop on a loosely matching answer.
TEST_F(Actions, StopAllIsConfirmedOnlyByATrueGlobalStop) {
  struct Case {
    std::string reply;
    std::string notice;
    bool emergency;
  };
  const Case cases[] = {
      {R"({"global_stop":true,"reason":"x"})", "EMERGENCY STOP CONFIRMED by the policy service", true},
      {R"({"global_stop":false})", "Stop request was not confirmed by the policy service", false},
      {R"({"global_stop":"true"})", "Stop request was not confirmed by the policy service", false},
      {R"({"global_stop":1})", "Stop request was not confirmed by the policy service", false},
      {"true", "Stop request was not confirmed by the policy service", false},
  };
  for (const auto& c : cases) {
    service.clear_seen();
    service.route("POST", "/v1/control/stop", 200, c.reply);
    act(request_stop_all(ctx));
    // Only the confirmation touches the flag; otherwise the refresh's view comes next.
    const auto& w = window.writes();
    // An ASSERT rather than an EXPECT, because the next line indexes the vector and must not run
    // when it is empty.
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "notice_text=" + c.notice);
    if (c.emergency) {
      ASSERT_GE(w.size(), 2u);
      // The notice and the flag are two writes, the notice first.
      EXPECT_EQ(w[1], "emergency_stop=true");
    } else if (w.size() > 1) {
      // Whether a second write exists depends on how far the refresh got before act() pumped. If
      // there is one, it has to be the status line that opens the refresh's view, not a write of
      // the flag.
      EXPECT_TRUE(w[1].starts_with("notice_text=")) << w[1];
    }
    EXPECT_EQ(posts().at(0).body, R"({"reason":"STOP ALL from KIV desktop dashboard","scope":"global"})");
    EXPECT_TRUE(refreshed());
  }
  // An HTTP error has its own notice, "STOP FAILED", with status line and body, so it reads
  // differently from a reply that merely lacks the confirmation.
  service.clear_seen();
  service.route("POST", "/v1/control/stop", 500, R"({"error":"centre unreachable"})");
  act(request_stop_all(ctx));
  EXPECT_EQ(
      window.notices().front(),
      R"(STOP FAILED: local service returned 500 Internal Server Error: {"error":"centre unreachable"})");
}

// The request body is "{}" and names no wanted state, so the notice can follow only from the state
// in the reply. That is why a toggle may end in "blocked by emergency stop" or "no provider
// session" although the request itself succeeded.
TEST_F(Actions, VoiceToggleNoticeFollowsTheState) {
  struct Case {
    api::VoiceState state;
    std::string notice;
  };
  const Case cases[] = {
      {api::VoiceState::Disabled, "Voice disabled"},
      {api::VoiceState::Muted, "Voice paused"},
      {api::VoiceState::Listening, "Voice listening enabled"},
      {api::VoiceState::Stopped, "Voice controls blocked by emergency stop"},
      {api::VoiceState::Unavailable, "Voice enabled, but no provider session is configured"},
  };
  for (const auto& c : cases) {
    service.clear_seen();
    service.route("POST", "/v1/voice/toggle", 200, json::to_text(voice(c.state)));
    act(request_voice_toggle(ctx));
    EXPECT_EQ(window.notices().front(), c.notice);
    EXPECT_EQ(posts().at(0).body, "{}");
    EXPECT_TRUE(refreshed());
  }
  service.clear_seen();
  // Here the stop arrives as a 409 instead of a Stopped state; the notice then quotes the
  // service's answer and not one of the texts above.
  service.route("POST", "/v1/voice/toggle", 409,
                R"({"error":"global stop is active; voice controls are disabled"})");
  act(request_voice_toggle(ctx));
  EXPECT_EQ(window.notices().front(),
            "Voice toggle failed: local service returned 409 Conflict: "
            R"({"error":"global stop is active; voice controls are disabled"})");
}

TEST_F(Actions, PublicationsSendOneMemberAndShowOnlyFailures) {
  service.route("POST", "/v1/ui/state", 200, json::to_text(ui()));
  struct Case {
    // A function that makes the coroutine, not the coroutine itself: an awaitable can be run once,
    // and the loop runs each case twice.
    std::function<boost::asio::awaitable<void>()> action;
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {[&] { return publish_pause(ctx, true); }, R"({"paused":true})", "Could not publish pause state: "},
      {[&] { return publish_page(ctx, "MEMORY \"x\""); }, R"({"page":"MEMORY \"x\""})",
       "Could not publish page change: "},
      {[&] { return publish_page(ctx, ""); }, R"({"page":""})", "Could not publish page change: "},
      {[&] { return publish_motion(ctx, false); }, R"({"low_motion":false})",
       "Could not publish motion mode: "},
  };
  for (const auto& c : cases) {
    service.clear_seen();
    // Set again for each case because the second half of the loop leaves a failing reply on this
    // route.
    service.route("POST", "/v1/ui/state", 200, json::to_text(ui()));
    act(c.action());
    EXPECT_EQ(posts().at(0).body, c.body);
    // The refresh's view is the only notice.
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(window.notices().size(), 1u) << c.body;
    EXPECT_TRUE(window.notices()[0].starts_with("Local service unreachable")) << window.notices()[0];

    service.clear_seen();
    // "{}" is valid JSON with status 200 but lacks the members of a UI state, so it counts as a
    // failure. The parser notices at the closing brace, hence column 2.
    service.route("POST", "/v1/ui/state", 200, "{}");
    act(c.action());
    EXPECT_EQ(window.notices().front(),
              c.failure + "unexpected local response: {}: missing field `page` at line 1 column 2");
    EXPECT_TRUE(refreshed());
  }
}

// The conversation named in the reply becomes the selected one, also when the message was sent
// with none (null). The notice follows "queued" alone: a reply with queued false says "pushed"
// even though it carries an error text, and a pushed count of 7 reads the same as 1. The last case
// leaves out two of the response's members and is still accepted.
TEST_F(Actions, MessagesLandInTheirConversation) {
  auto reply = [](bool queued) {
    api::SendMessageResponse r{
        id(1), id(2), id(3), queued ? 0u : 1u, queued, 0, "not logged in; run `kiv login`"};
    return json::to_text(r);
  };
  struct Case {
    std::optional<core::Uuid> selected;
    std::string text;
    std::string reply;
    std::string body;
    std::string notice;
  };
  const std::string c3 = R"("conversation":"00000000-0000-4000-8000-000000000003")";
  const Case cases[] = {
      {std::nullopt, "a \"q\" \\ \n é\t", reply(true), R"({"text":"a \"q\" \\ \n é\t","conversation":null})",
       "Message queued offline — it will sync when the centre is reachable."},
      {id(3), "hi", reply(false), R"({"text":"hi",)" + c3 + "}",
       "Message sent to the local replica and pushed to the centre."},
      {std::nullopt, "x",
       R"({"event_id":"00000000-0000-4000-8000-000000000001","message_id":"00000000-0000-4000-8000-000000000002",)"
       R"("conversation_id":"00000000-0000-4000-8000-000000000003","pushed":7,"queued":false})",
       R"({"text":"x","conversation":null})", "Message sent to the local replica and pushed to the centre."},
  };
  for (const auto& c : cases) {
    service.clear_seen();
    service.route("POST", "/v1/messages", 200, c.reply);
    // Puts back the case's own selection. Without it the last case would start with the id(3) that
    // the earlier ones left behind, and the check below would prove nothing.
    ctx.shared->state.update([&](DesktopState& s) { s.selected_conversation = c.selected; });
    act(submit_message(ctx, c.text, c.selected));
    EXPECT_EQ(posts().at(0).body, c.body);
    EXPECT_EQ(window.notices().front(), c.notice);
    EXPECT_EQ(ctx.shared->state.get().selected_conversation, id(3));
    EXPECT_TRUE(refreshed());
    // Gives a second refresh time to arrive, so that the count of 1 means exactly one.
    quiet(100ms);
    EXPECT_EQ(service.count("GET", "/v1/status"), 1u);
  }
}

// A failure leaves the selection alone and sends no GET. The last reply does name a conversation,
// id(3), but is incomplete and so is not used at all. Its missing field is reported at the closing
// brace: 1 + 17 + 1 + 38 + 1 characters, column 58.
TEST_F(Actions, AFailedMessageSaysWhyAndRefreshesNothing) {
  struct Case {
    unsigned status;
    std::string reply;
    std::string notice;
  };
  const Case cases[] = {
      {200, "",
       "Could not send message: unexpected local response: : EOF while parsing a value at line 1 column 0"},
      {400, R"({"error":"message exceeds 131072 characters"})",
       R"(Could not send message: local service returned 400 Bad Request: {"error":"message exceeds 131072 characters"})"},
      {200, R"({"conversation_id":"00000000-0000-4000-8000-000000000003"})",
       R"(Could not send message: unexpected local response: {"conversation_id":"00000000-0000-4000-8000-000000000003"}: )"
       "missing field `event_id` at line 1 column 58"},
  };
  // An id that differs from the one in the last reply, so that a wrongly adopted conversation
  // would be noticed.
  ctx.shared->state.update([&](DesktopState& s) { s.selected_conversation = id(9); });
  for (const auto& c : cases) {
    service.clear_seen();
    service.route("POST", "/v1/messages", c.status, c.reply);
    act(submit_message(ctx, "hello", id(9)));
    // Comparing the whole list also rules out a second notice, which a rendered view would have
    // added.
    EXPECT_EQ(window.notices(), std::vector<std::string>{c.notice});
    EXPECT_EQ(ctx.shared->state.get().selected_conversation, id(9));
    quiet(200ms);
    // The prefix "/" matches the target of any GET, so this covers all of a refresh's requests.
    EXPECT_EQ(service.count("GET", "/"), 0u);
  }

  // A port without a listener makes the connection itself fail. The rest of that message is the
  // system's wording, so just the beginning is compared.
  DashboardContext gone = context_for("http://127.0.0.1:" + std::to_string(closed_port()));
  act(submit_message(gone, "hello", std::nullopt));
  EXPECT_TRUE(window.notices().front().starts_with("Could not send message: local service unreachable: "))
      << window.notices().front();
}

TEST_F(Actions, LoadedMessagesReplaceTheCachedOnesAndAFailureEmptiesThem) {
  DashboardSnapshot cached;
  cached.conversations = {conversation(5)};
  cached.messages = {message("old")};
  ctx.shared->last_snapshot.set(cached);
  // Routes are matched without the query, so the request's "?limit=50" does not appear here.
  service.route("GET", "/v1/conversations/" + id(5).to_string() + "/messages", 200,
                json::to_text(std::vector{message("new one")}));
  act(load_conversation_messages(ctx, id(5)));
  EXPECT_EQ(ctx.shared->last_snapshot.get().messages.at(0).content, "new one");
  EXPECT_NE(window.text(TextProperty::console_text).find("new one"), std::string::npos);
  EXPECT_TRUE(window.notices().size() == 1);  // the render's status line only

  service.route("GET", "/v1/conversations/" + id(5).to_string() + "/messages", 500, "[]");
  // A failed load must not leave the old messages standing, so the cached list is emptied. The
  // console then shows the same text as for a conversation that has no messages.
  act(load_conversation_messages(ctx, id(5)));
  EXPECT_TRUE(ctx.shared->last_snapshot.get().messages.empty());
  EXPECT_EQ(window.text(TextProperty::console_text),
            "> CONVERSATION / LOCAL REPLICA\n> No messages yet. Type below to send one.");
  quiet(100ms);
  // Loading messages is not followed by a refresh, unlike the publications and the sync.
  EXPECT_EQ(service.count("GET", "/v1/status"), 0u);
}

}  // namespace
}  // namespace kiv::desktop::test
