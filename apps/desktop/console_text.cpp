/*
 * Turns a snapshot into the console's text. The page name picks one branch, the branch appends
 * finished lines to a vector, title first, and the lines are joined once at the end. Pages that
 * list records go through report with a small formatter each; the service and conversation pages
 * have functions of their own. Everything comes from the snapshot passed in, so no request is made
 * and no lock is taken.
 */
#include "desktop/console_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ranges>
#include <vector>

#include "json/writer.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"

namespace kiv::desktop {

namespace {

using core::clip_text;

constexpr std::size_t kConsoleRows = 12;
constexpr std::size_t kConversationRows = 10;

void conversation_report(const DashboardSnapshot& s, std::vector<std::string>& lines) {
  lines.emplace_back("> CONVERSATION / LOCAL REPLICA");
  if (s.messages.empty()) lines.emplace_back("> No messages yet. Type below to send one.");
  // Walks from the back, so the last stored messages come first: of 25 messages, indexes 24 down
  // to 15 are shown.
  for (const auto& m : s.messages | std::views::reverse | std::views::take(kConversationRows)) {
    // The time is UTC, not local time; a message without one gets a filler of the same width.
    lines.push_back(fmt::format("> {} [{}] {}",
                                m.client_time ? core::utc_pattern_text(*m.client_time, "%H:%M") : "--:--",
                                core::text_of(m.role), clip_text(m.content, 58)));
  }
}

void service_report(const DashboardSnapshot& s, std::vector<std::string>& lines) {
  lines.emplace_back("> LOCAL SERVICE / POLICY STATE");
  // Without a status only this hint is shown; the return also guards the dereference below.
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

// The title, then `empty` when there is no item (unless none is given), then a line for each item,
// at most kConsoleRows.
template <class T, class Line>
void report(std::vector<std::string>& lines, std::string_view title, const std::vector<T>& items,
            std::string_view empty, Line line) {
  lines.emplace_back(title);
  // The devices page passes an empty text and so shows its title alone when there are no devices.
  if (items.empty() && !empty.empty()) lines.emplace_back(empty);
  // Takes items from the front in stored order: 20 tasks give the title and 12 rows.
  for (const auto& item : items | std::views::take(kConsoleRows)) lines.push_back(line(item));
}

}  // namespace

std::string build_console_text(const DashboardSnapshot& s, std::string_view page) {
  std::vector<std::string> lines;
  if (page == "TASKS") {
    report(lines, "> AGENT TASK QUEUE", s.tasks, "> No tasks dispatched yet.", [](const auto& t) {
      return fmt::format("> {} · {} · {}", clip_text(t.task_id, 12), json::enum_text(t.status),
                         clip_text(t.agent_id, 14));
    });
  } else if (page == "POWER" || page == "SETTINGS") {
    service_report(s, lines);
  } else if (page == "AGENTS") {
    report(lines, "> AGENT WORKERS / THIS DEVICE", s.agents,
           "> No agents installed. Run `kiv agent-install`.", [](const auto& a) {
             return fmt::format("> {} {} auth={} {}", clip_text(a.agent_id, 16), clip_text(a.agent_type, 10),
                                a.authenticated ? "true" : "false", a.available ? "AVAILABLE" : "OFFLINE");
           });
  } else if (page == "MEMORY") {
    report(lines, "> MEMORY / LOCAL REPLICA", s.memories, "> No memories extracted yet.", [](const auto& m) {
      // The value is written as JSON before it is clipped, so a long one may end in mid-structure.
      return fmt::format("> [{}] {} v{} · {}", m.kind, clip_text(m.key, 22), m.current_version,
                         clip_text(json::to_text(m.value), 40));
    });
  } else if (page == "DEVICES") {
    report(lines, "> DEVICES / KIV NETWORK", s.devices, "", [](const auto& d) {
      return fmt::format("> {} · {} · {}", clip_text(d.name, 20), core::text_of(d.platform),
                         core::text_of(d.status));
    });
  } else {
    // The start page lands here too, since "VOICE" matches none of the names above.
    conversation_report(s, lines);
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace kiv::desktop
