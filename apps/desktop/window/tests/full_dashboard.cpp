#include "full_dashboard.hpp"

#include <fstream>

#include "records.hpp"

namespace kiv::desktop::test {

DashboardSnapshot full_dashboard(bool low_motion) {
  DashboardSnapshot s;
  s.status = status("desk");
  s.agents = {agent("opencode", true, true), agent("claude", true, false), agent("codex", false, false),
              agent("aider", true, true), agent("fifth", true, true)};
  s.devices = {device("desk", core::DevicePlatform::Linux, core::DeviceStatus::Trusted),
               device("laptop", core::DevicePlatform::Windows, core::DeviceStatus::Trusted),
               device("phone", core::DevicePlatform::Android, core::DeviceStatus::Pending),
               device("old box", core::DevicePlatform::Server, core::DeviceStatus::Revoked),
               device("fifth", core::DevicePlatform::Unknown, core::DeviceStatus::Trusted)};
  for (int i = 0; i < 13; ++i) {
    auto t = task("task-" + std::to_string(i),
                  i == 0 ? api::AgentTaskStatus::Running
                         : (i % 3 == 0 ? api::AgentTaskStatus::Failed : api::AgentTaskStatus::Completed),
                  "/w/repo-" + std::to_string(i));
    t.result = "refactored module " + std::to_string(i);
    s.tasks.push_back(std::move(t));
  }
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

void write_fake_players(const std::filesystem::path& dir) {
  for (const char* name : {"pw-play", "paplay", "aplay"}) {
    auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << (dir / "calls").string()
                        << "'\n/bin/cat > /dev/null\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
}

}  // namespace kiv::desktop::test
