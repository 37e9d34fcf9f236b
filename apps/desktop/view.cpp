/*
 * Turns service data and the desktop state into texts, rows and levels, then copies them to the
 * window. build_view starts from an empty view and lets one helper per panel fill its own fields;
 * several helpers append to lists, so they rely on that fresh start. Missing data becomes
 * placeholder text, since the status and the voice part of a snapshot may both be absent.
 * render_view does the computing on the calling thread and posts only the property writes.
 */
#include "desktop/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ranges>

#include "desktop/console_text.hpp"
#include "kiv-core/text.hpp"

namespace kiv::desktop {

namespace {

using core::clip_text;
using core::to_upper;

constexpr std::size_t kStatusRows = 4;
constexpr std::size_t kLogLines = 3;
constexpr std::size_t kConversationRows = 5;
constexpr std::size_t kTranscriptLines = 2;

std::string status_line(const DashboardSnapshot& s) {
  // Without a status the whole line is replaced, even if the snapshot still holds devices or
  // agents.
  if (!s.status) return "Local service unreachable — start kiv-service";
  const auto& st = *s.status;
  std::string error = st.last_error ? " · " + clip_text(*st.last_error, 36) : std::string();
  // Device and agent counts are the sizes of the snapshot's lists, while events and queued come
  // from the status itself.
  return fmt::format("{} · {} devices · {} agents · {} events · {} queued{}", st.device_name.value_or("KIV"),
                     s.devices.size(), s.agents.size(), st.events, st.queued, error);
}

std::vector<StatusRow> worker_rows(const DashboardSnapshot& s) {
  // An empty list still gives one row, so the panel explains itself instead of staying blank.
  if (s.agents.empty()) return {StatusRow{"!", "No agents installed", "OFFLINE", false}};
  std::vector<StatusRow> rows;
  for (const auto& a : s.agents | std::views::take(kStatusRows)) {
    // Authentication is tested first, so "NO AUTH" means available but not authenticated. The
    // row's flag follows availability alone.
    const char* pill = a.authenticated ? "READY" : a.available ? "NO AUTH" : "OFFLINE";
    rows.push_back({"<>", a.agent_id, pill, a.available});
  }
  return rows;
}

std::vector<StatusRow> device_rows(const DashboardSnapshot& s) {
  if (s.devices.empty()) return {StatusRow{"!", "Centre unreachable", "LOCAL", false}};
  std::vector<StatusRow> rows;
  for (const auto& d : s.devices | std::views::take(kStatusRows)) {
    // The icon is the first letter of the platform's text in upper case, and the flag is set for
    // trusted devices only.
    rows.push_back({to_upper(core::text_of(d.platform).substr(0, 1)), d.name,
                    to_upper(core::text_of(d.status)), d.status == core::DeviceStatus::Trusted});
  }
  return rows;
}

void assistant(const DashboardSnapshot& s, const DesktopState& state, bool any_active, DashboardView& v) {
  bool stopped = s.status && s.status->stop_active;
  bool session = s.status && s.status->session_active;
  using Look = std::pair<std::string_view, float>;
  // The order is the precedence: a stop hides a pause, and a pause hides running work, so a paused
  // desktop with an active task shows "IDLE" at 0.18. Without a status neither the stop nor the
  // session can apply, and the choice falls to the pause and the tasks.
  const auto [text, level] = stopped        ? Look{"STOPPED", 0.10f}
                             : state.paused ? Look{"IDLE", 0.18f}
                             : any_active   ? Look{"WORKING", 1.0f}
                             : session      ? Look{"LISTENING", 0.52f}
                                            : Look{"IDLE", 0.22f};
  v.assistant_state = text;
  v.assistant_level = level;
}

void tasks(const DashboardSnapshot& s, DashboardView& v) {
  // Points into the snapshot's own list, which outlives this call, so no task is copied.
  std::vector<const api::AgentTaskState*> active;
  for (const auto& t : s.tasks) {
    if (api::is_active(t.status)) active.push_back(&t);
  }
  if (!active.empty()) {
    v.current_task_text =
        fmt::format("{} · {}", clip_text(active[0]->task_id, 8), json::enum_text(active[0]->status));
    // Running tasks take over the log completely; finished ones are listed only when none is
    // active.
    for (const auto* t : active | std::views::take(kLogLines)) {
      v.log_lines.push_back(fmt::format("{} · {}", clip_text(t->task_id, 8), clip_text(t->workspace, 22)));
    }
  } else {
    v.current_task_text = fmt::format("{} task(s) recorded", s.tasks.size());
    for (const auto& t : s.tasks | std::views::take(kLogLines)) {
      v.log_lines.push_back(fmt::format("{} · {} · {}", clip_text(t.task_id, 8), json::enum_text(t.status),
                                        clip_text(t.agent_id, 10)));
    }
  }
  if (!s.tasks.empty()) {
    // Only completed tasks count towards progress, but every task counts in the total: 3 completed
    // of 8 give 0.375. An empty list is skipped to avoid dividing by zero and leaves the progress
    // at 0.
    auto completed = std::count_if(s.tasks.begin(), s.tasks.end(),
                                   [](const auto& t) { return t.status == api::AgentTaskStatus::Completed; });
    v.task_progress = static_cast<float>(completed) / static_cast<float>(s.tasks.size());
  }
}

// The texts that depend on one voice state, returned together so that caption, pill and button
// can't disagree. Cases that give only three values leave listening false.
struct VoiceTexts {
  std::string caption;
  std::string pill;
  std::string button;
  bool listening = false;
};

VoiceTexts voice_texts(const DashboardSnapshot& s) {
  // The stop reported by the status comes before the voice data, so it shows even while the voice
  // service is offline.
  if (s.status && s.status->stop_active) return {"EMERGENCY STOP ACTIVE", "STOPPED", "STOPPED"};
  if (!s.voice) return {"VOICE SERVICE OFFLINE · START KIV-SERVICE", "OFFLINE", "RETRY"};
  // Read only after the check above, because the settings exist only when the voice part does.
  const std::string quoted_phrase = "\"" + s.voice->settings.wake_phrase + "\"";
  switch (s.voice->state) {
    case api::VoiceState::Disabled:
      return {"VOICE IS OFF · PRESS LISTEN", "VOICE OFF", "LISTEN"};
    case api::VoiceState::Muted:
      return {"VOICE PAUSED · PRESS RESUME", "PAUSED", "RESUME"};
    case api::VoiceState::Listening:
      return {"LISTENING · WAKE " + quoted_phrase, "LISTENING", "PAUSE", true};
    case api::VoiceState::Stopped:
      return {"EMERGENCY STOP ACTIVE", "STOPPED", "STOPPED"};
    case api::VoiceState::Unavailable:
      return {"SESSION UNAVAILABLE · WAKE " + quoted_phrase, "NO SESSION", "RETRY"};
  }
  // Reached only by a state that no case handles; it leaves the texts empty.
  return {};
}

void voice(const DashboardSnapshot& s, DashboardView& v) {
  VoiceTexts texts = voice_texts(s);
  v.assistant_caption = std::move(texts.caption);
  v.voice_pill_text = std::move(texts.pill);
  v.voice_button_text = std::move(texts.button);
  v.voice_listening = texts.listening;

  // Comes after the shared texts, so an offline voice service still gets its caption, pill and
  // button before the remaining fields take their offline wording.
  if (!s.voice) {
    v.voice_session_text = "SERVICE OFFLINE";
    v.wake_text = "WAKE ADAPTER · OFFLINE";
    v.transcript_lines = {"Voice service offline"};
    return;
  }
  const auto& voice = *s.voice;
  v.voice_session_text = voice.session.available ? "SESSION ACTIVE" : "NO PROVIDER";
  // Having no backend is decided first, so the active flag matters only when there is an adapter
  // to name.
  if (voice.wake.backend == api::kWakeBackendNone) {
    v.wake_text = "WAKE ADAPTER · NONE";
  } else if (voice.wake.active) {
    v.wake_text = fmt::format("WAKE ADAPTER · {} · ACTIVE · {} FRAMES", to_upper(voice.wake.backend),
                              voice.wake.frames_processed);
  } else {
    v.wake_text = fmt::format("WAKE ADAPTER · {} · STANDBY", to_upper(voice.wake.backend));
  }
  if (voice.transcripts.empty()) {
    v.transcript_lines = {"No voice transcripts saved"};
    return;
  }
  for (const auto& t : voice.transcripts | std::views::take(kTranscriptLines)) {
    v.transcript_lines.push_back(to_upper(json::enum_text(t.speaker)) + " " + clip_text(t.text, 46));
  }
}

// Shows one thing, the first that applies: an emergency stop, a finished task, the newest event,
// or a waiting message. Each branch sets all three fields and returns, so texts from different
// sources never mix.
void activity(const DashboardSnapshot& s, DashboardView& v) {
  if (s.status && s.status->stop_active) {
    v.activity_status = "STOPPED";
    v.activity_title = "Emergency stop is active";
    v.activity_detail = "Run `kiv resume` to clear the policy stop.";
    return;
  }
  // Takes the first inactive task in list order, so the title "Latest task outcome" relies on the
  // snapshot listing newer tasks first.
  auto finished =
      std::find_if(s.tasks.begin(), s.tasks.end(), [](const auto& t) { return !api::is_active(t.status); });
  if (finished != s.tasks.end()) {
    v.activity_status = to_upper(json::enum_text(finished->status));
    v.activity_title = "Latest task outcome";
    // A result is preferred to an error, and the workspace stands in when the task has neither.
    const std::string& detail = finished->result  ? *finished->result
                                : finished->error ? *finished->error
                                                  : finished->workspace;
    v.activity_detail = clip_text(detail, 46);
    return;
  }
  if (!s.events.empty()) {
    // Chosen by sequence number, so the order of the list doesn't matter: of 4, 9 and 7, the event
    // with 9 is shown.
    auto latest = std::max_element(s.events.begin(), s.events.end(),
                                   [](const auto& a, const auto& b) { return a.seq < b.seq; });
    v.activity_status = "EVENT";
    v.activity_title = "Latest sync event";
    v.activity_detail = fmt::format("{} {} · seq {}", latest->entity_type, latest->op, latest->seq);
    return;
  }
  v.activity_status = "READY";
  v.activity_title = "Awaiting events";
  v.activity_detail = "The event stream will appear here.";
}

void conversations(const DashboardSnapshot& s, const DesktopState& state, DashboardView& v) {
  for (const auto& c : s.conversations | std::views::take(kConversationRows)) {
    // An untitled conversation is labelled with the start of its id.
    v.conversation_rows.push_back(clip_text(c.title ? *c.title : c.id.to_string().substr(0, 8), 6));
  }
  // The index keeps its default of -1 both when nothing is selected and when the selected id is no
  // longer in the snapshot.
  if (!state.selected_conversation) return;
  auto selected =
      std::ranges::find(s.conversations, *state.selected_conversation, &api::LocalConversation::id);
  if (selected != s.conversations.end())
    v.selected_conversation_index = static_cast<std::int32_t>(selected - s.conversations.begin());
}

}  // namespace

DashboardView build_view(const DashboardSnapshot& snapshot, const DesktopState& state) {
  DashboardView v;
  v.notice_text = status_line(snapshot);
  v.worker_rows = worker_rows(snapshot);
  v.device_rows = device_rows(snapshot);
  // Worked out over all tasks, not just the few that get a log line, because the assistant's state
  // depends on any of them being active.
  bool any_active = std::any_of(snapshot.tasks.begin(), snapshot.tasks.end(),
                                [](const auto& t) { return api::is_active(t.status); });
  assistant(snapshot, state, any_active, v);
  tasks(snapshot, v);
  voice(snapshot, v);
  activity(snapshot, v);
  conversations(snapshot, state, v);
  v.console_text = build_console_text(snapshot, state.page);
  v.current_page = state.page;
  // A missing status counts as not stopped.
  v.emergency_stop = snapshot.status && snapshot.status->stop_active;
  v.pause_active = state.paused;
  return v;
}

std::string task_progress_text(float progress) {
  // For 0.375 the product is 37.5, a tie that goes to the even 38.
  float percent = progress * 100.0f;
  // The default rounding mode rounds halves to even.
  return fmt::format("{}%", static_cast<long long>(std::nearbyint(percent)));
}

void apply_view(WindowPort& w, const DashboardView& v) {
  w.set_text(TextProperty::notice_text, v.notice_text);
  w.set_flag(FlagProperty::emergency_stop, v.emergency_stop);
  w.set_text(TextProperty::assistant_caption, v.assistant_caption);
  w.set_text(TextProperty::voice_pill_text, v.voice_pill_text);
  w.set_text(TextProperty::voice_session_text, v.voice_session_text);
  w.set_text(TextProperty::wake_text, v.wake_text);
  w.set_text(TextProperty::voice_button_text, v.voice_button_text);
  w.set_lines(LinesProperty::transcript_lines, v.transcript_lines);
  w.set_text(TextProperty::assistant_state, v.assistant_state);
  w.set_level(LevelProperty::assistant_level, v.assistant_level);
  w.set_flag(FlagProperty::pause_active, v.pause_active);
  w.set_level(LevelProperty::task_progress, v.task_progress);
  // Derived here from the same number as the level above, so the text and the bar agree.
  w.set_text(TextProperty::task_progress_text, task_progress_text(v.task_progress));
  w.set_flag(FlagProperty::voice_listening, v.voice_listening);
  w.set_text(TextProperty::console_text, v.console_text);
  w.set_text(TextProperty::activity_status, v.activity_status);
  w.set_text(TextProperty::activity_title, v.activity_title);
  w.set_text(TextProperty::activity_detail, v.activity_detail);
  w.set_text(TextProperty::current_task_text, v.current_task_text);
  w.set_rows(RowsProperty::worker_rows, v.worker_rows);
  w.set_rows(RowsProperty::device_rows, v.device_rows);
  w.set_lines(LinesProperty::log_lines, v.log_lines);
  w.set_lines(LinesProperty::conversation_rows, v.conversation_rows);
  w.set_selected_conversation_index(v.selected_conversation_index);
  w.set_text(TextProperty::current_page, v.current_page);
}

void render_view(const std::shared_ptr<WindowHandle>& window, const DashboardSnapshot& snapshot,
                 const Locked<DesktopState>& state) {
  // Built before posting, so the UI thread never touches the snapshot or the state. The posted
  // function shares ownership of the finished view, which keeps it alive after this call returns,
  // and const ensures that neither side changes it. The window handle is used unchecked and must
  // not be null.
  auto view = std::make_shared<const DashboardView>(build_view(snapshot, state.get()));
  window->post([view](WindowPort& w) { apply_view(w, *view); });
}

}  // namespace kiv::desktop
