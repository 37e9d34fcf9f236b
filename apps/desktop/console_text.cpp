#include "desktop/console_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "json/writer.hpp"
#include "kiv-core/text.hpp"

namespace kiv::desktop {

namespace {

using core::clip_text;

constexpr std::size_t kConsoleRows = 12;
constexpr std::size_t kConversationRows = 10;

// "%H:%M" of a UTC time.
std::string hour_minute(const core::UtcTime& t) {
  std::int64_t day_seconds = t.seconds % 86400;
  if (day_seconds < 0) day_seconds += 86400;
  return fmt::format("{:02}:{:02}", day_seconds / 3600, day_seconds % 3600 / 60);
}

void conversation_report(const DashboardSnapshot& s, std::vector<std::string>& lines) {
  lines.emplace_back("> CONVERSATION / LOCAL REPLICA");
  if (s.messages.empty()) lines.emplace_back("> No messages yet. Type below to send one.");
  std::size_t shown = std::min(s.messages.size(), kConversationRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& m = s.messages[s.messages.size() - 1 - i];
    lines.push_back(fmt::format("> {} [{}] {}", m.client_time ? hour_minute(*m.client_time) : "--:--",
                                core::text_of(m.role), clip_text(m.content, 58)));
  }
}

void service_report(const DashboardSnapshot& s, std::vector<std::string>& lines) {
  lines.emplace_back("> LOCAL SERVICE / POLICY STATE");
  if (!s.status) {
    lines.emplace_back("> Local service unreachable. Start `kiv-service`.");
    return;
  }
  const auto& st = *s.status;
  lines.push_back(fmt::format("> device: {}", st.device_name.value_or("unknown")));
  lines.push_back(fmt::format("> centre: {}", st.server.value_or("not configured")));
  lines.push_back(fmt::format("> events {} · queued {} · cursor {}", st.events, st.queued, st.cursor));
  lines.push_back(fmt::format("> emergency stop: {}", st.stop_active ? "ACTIVE" : "clear"));
  if (st.last_error) lines.push_back(fmt::format("> last error: {}", clip_text(*st.last_error, 60)));
}

void task_report(const DashboardSnapshot& s, std::vector<std::string>& lines) {
  lines.emplace_back("> AGENT TASK QUEUE");
  if (s.tasks.empty()) lines.emplace_back("> No tasks dispatched yet.");
  for (std::size_t i = 0; i < std::min(s.tasks.size(), kConsoleRows); ++i) {
    const auto& t = s.tasks[i];
    lines.push_back(fmt::format("> {} · {} · {}", clip_text(t.task_id, 12), json::enum_text(t.status),
                                clip_text(t.agent_id, 14)));
  }
}

void memory_report(const DashboardSnapshot& s, std::vector<std::string>& lines) {
  lines.emplace_back("> MEMORY / LOCAL REPLICA");
  if (s.memories.empty()) lines.emplace_back("> No memories extracted yet.");
  for (std::size_t i = 0; i < std::min(s.memories.size(), kConsoleRows); ++i) {
    const auto& m = s.memories[i];
    lines.push_back(fmt::format("> [{}] {} v{} · {}", m.kind, clip_text(m.key, 22), m.current_version,
                                clip_text(json::to_text(m.value), 40)));
  }
}

void device_report(const DashboardSnapshot& s, std::vector<std::string>& lines) {
  lines.emplace_back("> DEVICES / KIV NETWORK");
  for (std::size_t i = 0; i < std::min(s.devices.size(), kConsoleRows); ++i) {
    const auto& d = s.devices[i];
    lines.push_back(fmt::format("> {} · {} · {}", clip_text(d.name, 20), core::text_of(d.platform),
                                core::text_of(d.status)));
  }
}

void agent_report(const DashboardSnapshot& s, std::vector<std::string>& lines) {
  lines.emplace_back("> AGENT WORKERS / THIS DEVICE");
  if (s.agents.empty()) lines.emplace_back("> No agents installed. Run `kiv agent-install`.");
  for (std::size_t i = 0; i < std::min(s.agents.size(), kConsoleRows); ++i) {
    const auto& a = s.agents[i];
    lines.push_back(fmt::format("> {} {} auth={} {}", clip_text(a.agent_id, 16), clip_text(a.agent_type, 10),
                                a.authenticated ? "true" : "false", a.available ? "AVAILABLE" : "OFFLINE"));
  }
}

}  // namespace

std::string build_console_text(const DashboardSnapshot& snapshot, std::string_view page) {
  std::vector<std::string> lines;
  if (page == "TASKS") {
    task_report(snapshot, lines);
  } else if (page == "POWER" || page == "SETTINGS") {
    service_report(snapshot, lines);
  } else if (page == "AGENTS") {
    agent_report(snapshot, lines);
  } else if (page == "MEMORY") {
    memory_report(snapshot, lines);
  } else if (page == "DEVICES") {
    device_report(snapshot, lines);
  } else {
    conversation_report(snapshot, lines);
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace kiv::desktop
