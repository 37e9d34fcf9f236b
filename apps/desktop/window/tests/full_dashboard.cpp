/*
 * Builds the sample data behind the layout and screenshot tests. One populated snapshot is the
 * base; the list of view states takes fresh copies of it, or starts from an empty snapshot, and
 * changes only the fields that make each state distinct. The layout tests feed these snapshots
 * straight to the view, while the screenshot tests serve them through a fake service. Separately,
 * small shell scripts stand in for the audio players and log how they were called.
 */
#include "full_dashboard.hpp"

#include <fstream>

#include "records.hpp"

namespace kiv::desktop::test {

// Status, voice and ui must all be set here, because view_states dereferences them without a
// check.
DashboardSnapshot full_dashboard(bool low_motion) {
  DashboardSnapshot s;
  s.status = status("desk");
  // The fifth agent is one more than the card draws; a screenshot test checks that its row stays
  // empty.
  s.agents = {agent("opencode", true, true), agent("claude", true, false), agent("codex", false, false),
              agent("aider", true, true), agent("fifth", true, true)};
  s.devices = {device("desk", core::DevicePlatform::Linux, core::DeviceStatus::Trusted),
               device("laptop", core::DevicePlatform::Windows, core::DeviceStatus::Trusted),
               device("phone", core::DevicePlatform::Android, core::DeviceStatus::Pending),
               device("old box", core::DevicePlatform::Server, core::DeviceStatus::Revoked),
               device("fifth", core::DevicePlatform::Unknown, core::DeviceStatus::Trusted)};
  // Task 0 is tested first because 0 % 3 is also 0 and would make it Failed. The result is 0
  // Running, 3, 6, 9 and 12 Failed, and the other eight Completed.
  for (int i = 0; i < 13; ++i) {
    auto t = task("task-" + std::to_string(i),
                  i == 0 ? api::AgentTaskStatus::Running
                         : (i % 3 == 0 ? api::AgentTaskStatus::Failed : api::AgentTaskStatus::Completed),
                  "/w/repo-" + std::to_string(i));
    t.result = "refactored module " + std::to_string(i);
    s.tasks.push_back(std::move(t));
  }
  // The third conversation gets no title, so the list also covers that case.
  for (unsigned i = 1; i <= 6; ++i) {
    s.conversations.push_back(conversation(
        i, i == 3 ? std::nullopt : std::optional<std::string>("Project plan " + std::to_string(i))));
  }
  s.messages = {message("hello there"),
                message("the plan is ready", std::nullopt, core::MessageRole::Assistant)};
  for (std::int64_t seq = 1; seq <= 4; ++seq) s.events.push_back(event(seq));
  api::VoiceSnapshot v = voice(api::VoiceState::Listening);
  api::VoiceTranscript said;
  said.id = id(80);
  said.speaker = api::TranscriptSpeaker::User;
  said.text = "what is on my calendar tomorrow morning, and can you move the standup";
  said.created_at = at("2026-01-02T03:04:05Z");
  // The copy shares the creation time, so the id, speaker and text must each be replaced.
  api::VoiceTranscript answer = said;
  answer.id = id(81);
  answer.speaker = api::TranscriptSpeaker::Assistant;
  answer.text = "two meetings; the standup moved to ten";
  v.transcripts = {said, answer};
  s.voice = v;
  s.ui = ui("VOICE", 2);
  s.ui->low_motion = low_motion;
  return s;
}

namespace {

// A wake phrase of the 32 characters it may hold.
const std::string kLongPhrase = "computer, wake up and listen now";

}  // namespace

std::vector<ViewState> view_states() {
  std::vector<ViewState> out;
  // A snapshot without a status makes the screenshot test point the dashboard at a closed port
  // instead of the fake service.
  out.push_back({"service unreachable", "unreachable", DashboardSnapshot{}});

  DashboardSnapshot stopped = full_dashboard(true);
  stopped.status->stop_active = true;
  stopped.status->last_error =
      "emergency stop by owner: the build agent rewrote the deployment settings without asking first";
  stopped.ui->page = "POWER";
  out.push_back({"stop with a long error", "stopped", stopped});

  // Starts from an empty snapshot so that voice stays unset while the status is present.
  DashboardSnapshot voice_offline;
  voice_offline.status = status("desk");
  voice_offline.ui = ui("VOICE", 2);
  voice_offline.ui->low_motion = true;
  out.push_back({"voice service offline", "voice-offline", voice_offline});

  DashboardSnapshot listening = full_dashboard(true);
  listening.voice->settings.wake_phrase = kLongPhrase;
  listening.voice->wake.backend = std::string(api::kWakeBackendCommand);
  listening.voice->wake.active = true;
  // The largest unsigned 64-bit value, 20 digits long.
  listening.voice->wake.frames_processed = 18'446'744'073'709'551'615u;
  listening.voice->session.available = true;
  out.push_back({"listening with a wake phrase", "listening", listening});

  DashboardSnapshot unavailable = full_dashboard(true);
  unavailable.voice->state = api::VoiceState::Unavailable;
  unavailable.voice->settings.wake_phrase = kLongPhrase;
  out.push_back({"session unavailable", "session-unavailable", unavailable});

  const std::pair<api::VoiceState, const char*> others[] = {{api::VoiceState::Disabled, "voice-off"},
                                                            {api::VoiceState::Muted, "voice-paused"},
                                                            {api::VoiceState::Stopped, "voice-stopped"}};
  // The file name also ends the state's name, as in "voice voice-off", and its shot is
  // state-voice-off.png.
  for (const auto& [state, file] : others) {
    DashboardSnapshot s = full_dashboard(true);
    s.voice->state = state;
    out.push_back({std::string("voice ") + file, file, s});
  }

  // Full lists whose names, ids, workspaces and results are as long as the view lets them be.
  DashboardSnapshot full = full_dashboard(true);
  // The old id is kept as the ending, so the lengthened ids still differ from one another.
  for (auto& a : full.agents) a.agent_id = "an-agent-with-a-very-long-identifier-" + a.agent_id;
  for (auto& d : full.devices) d.name = "the owner's second workstation upstairs " + d.name;
  for (auto& t : full.tasks) {
    t.task_id = "task-with-a-long-id-" + t.task_id;
    t.agent_id = "opencode-with-a-long-name";
    t.workspace = "/home/owner/src/a-repository-with-a-long-name";
    t.result = "refactored the module and wrote the tests for every edge case found";
  }
  // This was the only Running task, so the list now mixes Cancelled, Failed and Completed.
  full.tasks.front().status = api::AgentTaskStatus::Cancelled;
  for (auto& c : full.conversations) c.title = "A conversation with a long title";
  for (auto& t : full.voice->transcripts) {
    t.speaker = api::TranscriptSpeaker::Assistant;
    // A wide letter repeated without spaces leaves no word break to wrap at.
    t.text = std::string(56, 'W');
  }
  out.push_back({"full lists of long texts", "full-lists", full});
  // The list already holds its own copy of full, and full stays unchanged as the base for the next
  // state too.
  DashboardSnapshot full_memory = full;
  full_memory.ui->page = "MEMORY";
  out.push_back({"full lists of long texts, on the memory page", "full-lists-memory", full_memory});

  DashboardSnapshot running = full;
  // Overwrites the Cancelled first task as well, so all thirteen run.
  for (auto& t : running.tasks) t.status = api::AgentTaskStatus::Running;
  running.ui->page = "TASKS";
  running.ui->paused = true;
  out.push_back({"every task running, paused, on the tasks page", "tasks-running", running});

  DashboardSnapshot events = full_dashboard(true);
  events.tasks.clear();
  // The sequence number is 2^53 - 1, 16 digits long, and this is the only event left.
  events.events = {event(9'007'199'254'740'991, "conversation_memory", "update")};
  events.ui->page = "AGENTS";
  out.push_back({"latest event, on the agents page", "latest-event", events});
  return out;
}

// The directory must already exist, since opening a file for writing does not create it.
void write_fake_players(const std::filesystem::path& dir) {
  for (const char* name : {"pw-play", "paplay", "aplay"}) {
    auto path = dir / name;
    // The stream is a temporary, so the script is flushed and closed by the end of the statement.
    // Called as "aplay --version", it appends that line to the calls file. Reading standard input
    // to its end lets a caller pipe sound in without meeting a closed pipe, and cat has its full
    // path because a test may set PATH to this directory alone.
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << (dir / "calls").string()
                        << "'\n/bin/cat > /dev/null\n";
    // A newly written file has no execute permission, and the scripts could not be started from
    // the PATH without it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
}

}  // namespace kiv::desktop::test
