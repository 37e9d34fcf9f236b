// A snapshot and the desktop state turned into the window's content, without a window.

#include <gtest/gtest.h>

#include "desktop/view.hpp"
#include "fake_window.hpp"
#include "records.hpp"

namespace kiv::desktop::test {
namespace {

using api::AgentTaskStatus;
using api::VoiceState;
using core::DevicePlatform;
using core::DeviceStatus;

// Builds the view with a default DesktopState unless the test passes its own, so expectations that
// do not concern pause, page or selection rest on the snapshot alone.
DashboardView view_of(const DashboardSnapshot& s, DesktopState state = {}) {
  return build_view(s, state);
}

// An empty snapshot stands for a refresh in which no request succeeded. Each text then needs a
// fallback of its own, because there is neither a status nor a voice record to read from.
TEST(View, NothingReachedShowsTheUnreachableService) {
  DashboardView v = view_of({});
  EXPECT_EQ(v.notice_text, "Local service unreachable — start kiv-service");
  // Empty agent and device lists still give one placeholder row each, marked "!", while the log,
  // transcript and conversation panels have their own rules: the log and the conversations stay
  // empty, and the transcript gets one line.
  EXPECT_EQ(v.worker_rows, (std::vector<StatusRow>{{"!", "No agents installed", "OFFLINE", false}}));
  EXPECT_EQ(v.device_rows, (std::vector<StatusRow>{{"!", "Centre unreachable", "LOCAL", false}}));
  EXPECT_EQ(v.assistant_state, "IDLE");
  EXPECT_EQ(v.assistant_level, 0.22f);
  EXPECT_EQ(v.current_task_text, "0 task(s) recorded");
  EXPECT_TRUE(v.log_lines.empty());
  EXPECT_EQ(v.task_progress, 0.0f);
  EXPECT_EQ(task_progress_text(v.task_progress), "0%");
  EXPECT_EQ(v.activity_status, "READY");
  EXPECT_EQ(v.activity_title, "Awaiting events");
  EXPECT_EQ(v.activity_detail, "The event stream will appear here.");
  EXPECT_EQ(v.assistant_caption, "VOICE SERVICE OFFLINE · START KIV-SERVICE");
  EXPECT_EQ(v.voice_pill_text, "OFFLINE");
  EXPECT_EQ(v.voice_button_text, "RETRY");
  EXPECT_EQ(v.voice_session_text, "SERVICE OFFLINE");
  EXPECT_EQ(v.wake_text, "WAKE ADAPTER · OFFLINE");
  EXPECT_EQ(v.transcript_lines, std::vector<std::string>{"Voice service offline"});
  EXPECT_TRUE(v.conversation_rows.empty());
  EXPECT_EQ(v.selected_conversation_index, -1);
  EXPECT_EQ(v.current_page, "VOICE");
  EXPECT_FALSE(v.emergency_stop);
  EXPECT_FALSE(v.voice_listening);

  // Pausing changes the level even without a service: the state stays idle, but the level drops
  // from 0.22 to 0.18.
  DesktopState paused;
  paused.paused = true;
  EXPECT_EQ(view_of({}, paused).assistant_level, 0.18f);
}

// The line starts with the device name, or "KIV" when the status has none, and ends with the last
// error if there is one. The event and queue counts come from the status record: the snapshot's
// event list is empty here, yet the line says 7 events.
TEST(View, StatusLine) {
  struct Case {
    std::optional<std::string> device;
    std::optional<std::string> last_error;
    std::string expected;
  };
  // The error text is cut after 36 characters. Exactly 36 pass whole, while 40 become the first 36
  // and an ellipsis, so the two cases sit on either side of the limit. The expected text relies on
  // chars(40) beginning with chars(36).
  const std::string e36 = chars(36);
  const Case cases[] = {
      {"desk", std::nullopt, "desk · 2 devices · 1 agents · 7 events · 2 queued"},
      {std::nullopt, std::nullopt, "KIV · 2 devices · 1 agents · 7 events · 2 queued"},
      {"desk", e36, "desk · 2 devices · 1 agents · 7 events · 2 queued · " + e36},
      {"desk", chars(40), "desk · 2 devices · 1 agents · 7 events · 2 queued · " + e36 + "…"},
  };
  for (const auto& c : cases) {
    DashboardSnapshot s;
    s.status = status(c.device);
    s.status->last_error = c.last_error;
    s.status->agents = 9;  // the counts come from the lists
    s.devices = {device("a", DevicePlatform::Linux, DeviceStatus::Trusted),
                 device("b", DevicePlatform::Linux, DeviceStatus::Trusted)};
    s.agents = {agent("opencode", true, true)};
    EXPECT_EQ(view_of(s).notice_text, c.expected);
  }
}

// Both panels show the first four entries in list order. Six are given for each, so a5, a6, u and
// x must not appear.
TEST(View, WorkerAndDeviceRows) {
  DashboardSnapshot s;
  // The second flag alone decides READY, as a1 shows with its first flag false. When the second is
  // false, the first separates NO AUTH (a2) from OFFLINE (a3). The row's closing boolean follows
  // the first flag, so a1 is READY with false and a2 is NO AUTH with true.
  s.agents = {agent("a1", false, true), agent("a2", true, false), agent("a3", false, false),
              agent("a4", true, true),  agent("a5", true, true),  agent("a6", true, true)};
  s.devices = {device("w", DevicePlatform::Windows, DeviceStatus::Trusted),
               device("l", DevicePlatform::Linux, DeviceStatus::Pending),
               device("a", DevicePlatform::Android, DeviceStatus::Revoked),
               device("s", DevicePlatform::Server, DeviceStatus::Trusted),
               device("u", DevicePlatform::Unknown, DeviceStatus::Trusted),
               device("x", DevicePlatform::Linux, DeviceStatus::Trusted)};
  DashboardView v = view_of(s);
  EXPECT_EQ(v.worker_rows, (std::vector<StatusRow>{{"<>", "a1", "READY", false},
                                                   {"<>", "a2", "NO AUTH", true},
                                                   {"<>", "a3", "OFFLINE", false},
                                                   {"<>", "a4", "READY", true}}));
  // For devices the letter follows the platform and the closing boolean is true for the trusted
  // ones; pending and revoked devices both get false.
  EXPECT_EQ(v.device_rows, (std::vector<StatusRow>{{"W", "w", "TRUSTED", true},
                                                   {"L", "l", "PENDING", false},
                                                   {"A", "a", "REVOKED", false},
                                                   {"S", "s", "TRUSTED", true}}));
}

// The cases fix the precedence: an emergency stop beats an open session, a pause beats a running
// task, a running task beats an open session, and the session beats idle. Stop and pause affect
// only the state and level; the current task and the log lines are still filled in.
TEST(View, AssistantStateAndTasks) {
  struct Case {
    bool stop;
    bool paused;
    bool session;
    std::vector<api::AgentTaskState> tasks;
    std::string state;
    float level;
    std::string current_task;
    std::vector<std::string> log;
  };
  // Ids are cut after 8 characters, so this one shows as "01234567…", while short ones such as
  // "t1" stay whole. In the cases below the path is cut after 22 characters and the agent name
  // after 10, which turns "agent-0123456789" into "agent-0123…".
  const std::string long_id = "0123456789abcdef";
  // The log holds at most three lines. While queued or running tasks exist it lists only those,
  // with their paths: in the third case "done" is skipped and q3 falls off the end. With no such
  // task it lists finished ones with status and agent, and the current task becomes a count of
  // all, 4 in the last case.
  const Case cases[] = {
      {true,
       false,
       true,
       {task(long_id, AgentTaskStatus::Queued)},
       "STOPPED",
       0.10f,
       "01234567… · queued",
       {"01234567… · /w/repo"}},
      {false,
       true,
       false,
       {task("t1", AgentTaskStatus::Running, chars(23))},
       "IDLE",
       0.18f,
       "t1 · running",
       {"t1 · " + chars(22) + "…"}},
      {false,
       false,
       true,
       {task("done", AgentTaskStatus::Completed), task("r1", AgentTaskStatus::Running),
        task("q1", AgentTaskStatus::Queued), task("q2", AgentTaskStatus::Queued),
        task("q3", AgentTaskStatus::Queued)},
       "WORKING",
       1.0f,
       "r1 · running",
       {"r1 · /w/repo", "q1 · /w/repo", "q2 · /w/repo"}},
      {false, false, true, {}, "LISTENING", 0.52f, "0 task(s) recorded", {}},
      {false,
       false,
       false,
       {task(long_id, AgentTaskStatus::Failed, "/w", "agent-0123456789"),
        task("c", AgentTaskStatus::Completed), task("x", AgentTaskStatus::Cancelled),
        task("y", AgentTaskStatus::Completed)},
       "IDLE",
       0.22f,
       "4 task(s) recorded",
       {"01234567… · failed · agent-0123…", "c · completed · opencode", "x · cancelled · opencode"}},
  };
  for (const auto& c : cases) {
    DashboardSnapshot s;
    s.status = status();
    s.status->stop_active = c.stop;
    s.status->session_active = c.session;
    s.tasks = c.tasks;
    DesktopState state;
    state.paused = c.paused;
    // Pause belongs to the desktop state, while stop and session come from the service's status,
    // so both inputs are needed to reach each branch.
    DashboardView v = view_of(s, state);
    EXPECT_EQ(v.assistant_state, c.state) << c.state;
    EXPECT_EQ(v.assistant_level, c.level) << c.state;
    EXPECT_EQ(v.current_task_text, c.current_task) << c.state;
    EXPECT_EQ(v.log_lines, c.log) << c.state;
    EXPECT_EQ(v.pause_active, c.paused);
    EXPECT_EQ(v.emergency_stop, c.stop);
  }
}

// Tasks that ended in failure count in the total but not in the share, so one completed beside two
// failed gives 33%. Ties go to the even neighbour: 12.5 becomes 12, but 3 of 8 is 37.5 and becomes
// 38. Having both cases rules out plain truncation as well as always rounding halves up.
TEST(View, TaskProgressIsTheShareOfCompletedTasks) {
  struct Case {
    std::size_t completed;
    std::size_t others;
    std::string text;
  };
  // 1 of 40 is 2.5 as a 32-bit product and rounds to the even 2; 1 of 8 is 12.5 and rounds to 12.
  const Case cases[] = {{1, 39, "2%"}, {1, 7, "12%"}, {3, 0, "100%"},
                        {1, 2, "33%"}, {3, 5, "38%"}, {0, 4, "0%"}};
  for (const auto& c : cases) {
    DashboardSnapshot s;
    for (std::size_t i = 0; i < c.completed; ++i) s.tasks.push_back(task("c", AgentTaskStatus::Completed));
    for (std::size_t i = 0; i < c.others; ++i) s.tasks.push_back(task("f", AgentTaskStatus::Failed));
    DashboardView v = view_of(s);
    // Exact comparison works because the expected value is the same single-precision division; a
    // double on this side would differ for shares such as 1 of 3.
    EXPECT_EQ(v.task_progress, static_cast<float>(c.completed) / static_cast<float>(c.completed + c.others));
    EXPECT_EQ(task_progress_text(v.task_progress), c.text) << c.completed << " of " << c.completed + c.others;
  }
  // 0.125 is exact in binary, so this tests the tie itself without any error from the division.
  EXPECT_EQ(task_progress_text(0.125f), "12%");
}

// The policy stop overrides the voice state: the first case is listening, yet shows the stop texts
// and reports that it is not listening. A voice state of Stopped gives those same texts without
// the policy stop.
TEST(View, VoiceTexts) {
  struct Case {
    bool stop;
    std::optional<VoiceState> state;
    std::string caption, pill, button;
    bool listening;
  };
  const Case cases[] = {
      {true, VoiceState::Listening, "EMERGENCY STOP ACTIVE", "STOPPED", "STOPPED", false},
      {false, std::nullopt, "VOICE SERVICE OFFLINE · START KIV-SERVICE", "OFFLINE", "RETRY", false},
      {false, VoiceState::Disabled, "VOICE IS OFF · PRESS LISTEN", "VOICE OFF", "LISTEN", false},
      {false, VoiceState::Muted, "VOICE PAUSED · PRESS RESUME", "PAUSED", "RESUME", false},
      {false, VoiceState::Listening, "LISTENING · WAKE \"hey kiv\"", "LISTENING", "PAUSE", true},
      {false, VoiceState::Stopped, "EMERGENCY STOP ACTIVE", "STOPPED", "STOPPED", false},
      {false, VoiceState::Unavailable, "SESSION UNAVAILABLE · WAKE \"hey kiv\"", "NO SESSION", "RETRY",
       false},
  };
  for (const auto& c : cases) {
    DashboardSnapshot s;
    s.status = status();
    s.status->stop_active = c.stop;
    // A case without a state leaves the voice record unset. The texts then say offline although
    // the status is present, so they depend on the voice record and not on whether the service
    // answered.
    if (c.state) s.voice = voice(*c.state);
    DashboardView v = view_of(s);
    EXPECT_EQ(v.assistant_caption, c.caption);
    EXPECT_EQ(v.voice_pill_text, c.pill) << c.caption;
    EXPECT_EQ(v.voice_button_text, c.button) << c.caption;
    EXPECT_EQ(v.voice_listening, c.listening) << c.caption;
  }
}

// The wake line names the backend in capitals, then its activity, with the frame count only while
// it is active. The session line depends on session availability alone; the voice state is Muted
// throughout.
TEST(View, ProviderWakeAndTranscriptLines) {
  struct Case {
    std::string backend;
    bool active;
    bool session;
    std::string wake;
  };
  // The exact lower-case "none" means no adapter and suppresses the activity part even when active
  // is true. "None" is treated as an ordinary name. Upper-casing must handle Unicode and may
  // lengthen the text: "straße" becomes "STRASSE".
  const Case cases[] = {
      {"none", true, false, "WAKE ADAPTER · NONE"},
      {"None", false, false, "WAKE ADAPTER · NONE · STANDBY"},
      {"None", true, false, "WAKE ADAPTER · NONE · ACTIVE · 12 FRAMES"},
      {"command", true, true, "WAKE ADAPTER · COMMAND · ACTIVE · 12 FRAMES"},
      {"straße", false, true, "WAKE ADAPTER · STRASSE · STANDBY"},
  };
  for (const auto& c : cases) {
    DashboardSnapshot s;
    s.status = status();
    s.status->stop_active = true;  // changes neither line
    s.voice = voice(VoiceState::Muted);
    s.voice->wake.backend = c.backend;
    s.voice->wake.active = c.active;
    s.voice->wake.frames_processed = 12;
    s.voice->session.available = c.session;
    DashboardView v = view_of(s);
    EXPECT_EQ(v.wake_text, c.wake);
    EXPECT_EQ(v.voice_session_text, c.session ? "SESSION ACTIVE" : "NO PROVIDER");
    EXPECT_EQ(v.transcript_lines, std::vector<std::string>{"No voice transcripts saved"});
  }

  // Only the first two transcripts are shown, in list order, so "third" is dropped. The
  // 46-character limit applies to the spoken text, not to the speaker label before it: 47
  // characters become 46 and an ellipsis after "ASSISTANT ". No status is set, so the voice record
  // is enough for these lines.
  DashboardSnapshot s;
  s.voice = voice(VoiceState::Listening);
  for (auto [speaker, text] : {std::pair{api::TranscriptSpeaker::Assistant, chars(47)},
                               std::pair{api::TranscriptSpeaker::User, std::string("hi")},
                               std::pair{api::TranscriptSpeaker::User, std::string("third")}}) {
    api::VoiceTranscript t;
    t.speaker = speaker;
    t.text = text;
    s.voice->transcripts.push_back(t);
  }
  EXPECT_EQ(view_of(s).transcript_lines,
            (std::vector<std::string>{"ASSISTANT " + chars(46) + "…", "USER hi"}));
}

// One card is chosen in a fixed order: emergency stop, then the first finished task in the list,
// then the newest event, then the waiting text. Queued and running tasks never fill the card.
TEST(View, LatestActivityCard) {
  // Takes the task by value and returns the changed copy, which lets the table build its tasks
  // inline. The optionals keep a missing result apart from an empty one, a difference the cases
  // rely on.
  auto with_result = [](api::AgentTaskState t, std::optional<std::string> result,
                        std::optional<std::string> error) {
    t.result = std::move(result);
    t.error = std::move(error);
    return t;
  };
  struct Case {
    bool stop;
    std::vector<api::AgentTaskState> tasks;
    std::vector<api::StoredEvent> events;
    std::string status, title, detail;
  };
  // The detail is the result if present, else the error, else the task's path. In the second case
  // the result is present but empty, so it wins over "boom" and the detail is blank. The limit is
  // 46 characters: a result of exactly 46 stays whole, while a path of 50 is cut. The newest event
  // is the one with the highest sequence number, not the first: of 3, 9 and 5, the card shows 9.
  const Case cases[] = {
      {true,
       {task("t", AgentTaskStatus::Completed)},
       {event(1)},
       "STOPPED",
       "Emergency stop is active",
       "Run `kiv resume` to clear the policy stop."},
      {false,
       {task("r", AgentTaskStatus::Running), with_result(task("f", AgentTaskStatus::Failed), "", "boom"),
        with_result(task("c", AgentTaskStatus::Completed), "later", std::nullopt)},
       {event(1)},
       "FAILED",
       "Latest task outcome",
       ""},
      {false,
       {with_result(task("f", AgentTaskStatus::Failed), std::nullopt, "boom")},
       {},
       "FAILED",
       "Latest task outcome",
       "boom"},
      {false,
       {task("x", AgentTaskStatus::Cancelled, chars(50))},
       {},
       "CANCELLED",
       "Latest task outcome",
       chars(46) + "…"},
      {false,
       {with_result(task("c", AgentTaskStatus::Completed), chars(46), "e")},
       {},
       "COMPLETED",
       "Latest task outcome",
       chars(46)},
      {false,
       {task("q", AgentTaskStatus::Queued)},
       {event(41, "memory_item", "update"), event(40), event(39)},
       "EVENT",
       "Latest sync event",
       "memory_item update · seq 41"},
      {false,
       {},
       {event(3), event(9, "file", "append"), event(5)},
       "EVENT",
       "Latest sync event",
       "file append · seq 9"},
      {false,
       {task("q", AgentTaskStatus::Queued)},
       {},
       "READY",
       "Awaiting events",
       "The event stream will appear here."},
  };
  for (const auto& c : cases) {
    DashboardSnapshot s;
    s.status = status();
    s.status->stop_active = c.stop;
    s.tasks = c.tasks;
    s.events = c.events;
    DashboardView v = view_of(s);
    EXPECT_EQ(v.activity_status, c.status) << c.detail;
    EXPECT_EQ(v.activity_title, c.title) << c.detail;
    EXPECT_EQ(v.activity_detail, c.detail);
  }
}

// Five of the eight conversations get a row. Titles are cut after six characters, so "sixsix"
// stays whole and "seven77" becomes "seven7…". A missing title falls back to the shortened id, but
// an empty title is kept as an empty row.
TEST(View, ConversationRowsAndSelection) {
  DashboardSnapshot s;
  s.conversations = {conversation(1, "inbox"),
                     conversation(2, "sixsix"),
                     conversation(3, "seven77"),
                     conversation(4),
                     conversation(5, ""),
                     conversation(6),
                     conversation(7),
                     conversation(8)};
  struct Case {
    std::optional<core::Uuid> selected;
    std::int32_t index;
  };
  // The index counts through the whole list, not just the rows shown: the seventh conversation
  // gives 6 although there are five rows. No selection and an id that is not in the list both give
  // -1.
  const Case cases[] = {{std::nullopt, -1}, {id(1), 0}, {id(7), 6}, {id(99), -1}};
  for (const auto& c : cases) {
    DesktopState state;
    state.selected_conversation = c.selected;
    DashboardView v = view_of(s, state);
    EXPECT_EQ(v.conversation_rows, (std::vector<std::string>{"inbox", "sixsix", "seven7…", "000000…", ""}));
    EXPECT_EQ(v.selected_conversation_index, c.index);
  }
}

// The page name passes through from the desktop state unchanged, and the same page picks the
// console's contents. The snapshot carries no UI state here, so the page cannot have come from the
// service.
TEST(View, PageAndConsoleFollowTheDesktopState) {
  DashboardSnapshot s;
  s.status = status();
  DesktopState state;
  state.page = "SETTINGS";
  DashboardView v = view_of(s, state);
  EXPECT_EQ(v.current_page, "SETTINGS");
  EXPECT_TRUE(v.console_text.starts_with("> LOCAL SERVICE / POLICY STATE\n"));
}

// Comparing the complete list of names catches a property that is missing, written twice or moved.
// A new property in apply_view therefore has to be added here at its place in the order.
TEST(View, ApplySetsEveryPropertyOnceInTheWindowsOrder) {
  DashboardSnapshot s;
  s.status = status();
  s.tasks = {task("c", AgentTaskStatus::Completed), task("q", AgentTaskStatus::Queued),
             task("f", AgentTaskStatus::Failed)};
  FakeWindow window;
  apply_view(window, view_of(s));
  std::vector<std::string> names;
  // Each recorded write has the form name=value; cutting at the first "=" keeps the name even when
  // the value contains one.
  for (const auto& w : window.writes()) names.push_back(w.substr(0, w.find('=')));
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "notice_text",        "emergency_stop",  "assistant_caption", "voice_pill_text",
                "voice_session_text", "wake_text",       "voice_button_text", "transcript_lines",
                "assistant_state",    "assistant_level", "pause_active",      "task_progress",
                "task_progress_text", "voice_listening", "console_text",      "activity_status",
                "activity_title",     "activity_detail", "current_task_text", "worker_rows",
                "device_rows",        "log_lines",       "conversation_rows", "selected_conversation_index",
                "current_page"}));
  // One of three tasks is completed, hence 33%. The queued task is the current one although a
  // completed task stands before it.
  EXPECT_EQ(window.text(TextProperty::task_progress_text), "33%");
  EXPECT_EQ(window.text(TextProperty::current_task_text), "q · queued");
}

}  // namespace
}  // namespace kiv::desktop::test
