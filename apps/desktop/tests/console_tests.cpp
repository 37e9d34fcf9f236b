// The console panel's report for each page.

#include <gtest/gtest.h>

#include "desktop/console_text.hpp"
#include "records.hpp"

namespace kiv::desktop::test {
namespace {

// Splits at each newline, so n newlines give n + 1 lines: "a\nb" gives "a" and "b", and an empty
// text gives one empty line. The result is therefore never empty and `front()` can be called on
// it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    auto nl = text.find('\n', at);
    // For the last line `nl` is npos and the length is far too large, but `substr` cuts it to what
    // is left.
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) return out;
    at = nl + 1;
  }
}

TEST(Console, PageNamesChooseTheReport) {
  DashboardSnapshot s;
  struct Case {
    std::string page;
    std::string header;
  };
  // Page names are matched exactly: "TASKS" opens the queue, while "tasks" and the empty name fall
  // back to the conversation. POWER and SETTINGS share one report.
  const Case cases[] = {
      {"VOICE", "> CONVERSATION / LOCAL REPLICA"}, {"", "> CONVERSATION / LOCAL REPLICA"},
      {"tasks", "> CONVERSATION / LOCAL REPLICA"}, {"TASKS", "> AGENT TASK QUEUE"},
      {"POWER", "> LOCAL SERVICE / POLICY STATE"}, {"SETTINGS", "> LOCAL SERVICE / POLICY STATE"},
      {"AGENTS", "> AGENT WORKERS / THIS DEVICE"}, {"MEMORY", "> MEMORY / LOCAL REPLICA"},
      {"DEVICES", "> DEVICES / KIV NETWORK"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(build_console_text(s, c.page)).front(), c.header) << c.page;

  EXPECT_EQ(build_console_text(s, "VOICE"),
            "> CONVERSATION / LOCAL REPLICA\n> No messages yet. Type below to send one.");
  EXPECT_EQ(build_console_text(s, "TASKS"), "> AGENT TASK QUEUE\n> No tasks dispatched yet.");
  EXPECT_EQ(build_console_text(s, "MEMORY"), "> MEMORY / LOCAL REPLICA\n> No memories extracted yet.");
  // An empty device list has no placeholder line, unlike the other lists.
  EXPECT_EQ(build_console_text(s, "DEVICES"), "> DEVICES / KIV NETWORK");
  EXPECT_EQ(build_console_text(s, "AGENTS"),
            "> AGENT WORKERS / THIS DEVICE\n> No agents installed. Run `kiv agent-install`.");
  EXPECT_EQ(build_console_text(s, "SETTINGS"),
            "> LOCAL SERVICE / POLICY STATE\n> Local service unreachable. Start `kiv-service`.");
}

TEST(Console, ConversationShowsTheNewestTenFirst) {
  DashboardSnapshot s;
  // Eleven messages are one more than the report shows, so the oldest, m1, must drop out.
  for (int i = 1; i <= 11; ++i) s.messages.push_back(message("m" + std::to_string(i)));
  s.messages[10].client_time = at("2026-03-04T09:05:59Z");
  // 11:05 at +02:00 is 09:05 UTC, so both messages must show the same clock time. Those without a
  // client time show dashes.
  s.messages[9].client_time = at("2026-03-04T11:05:59+02:00");
  s.messages[9].role = core::MessageRole::Assistant;
  // The text is one character over the limit of 58, so it is cut to 58 and gets an ellipsis.
  s.messages[8].content = chars(59);
  auto lines = lines_of(build_console_text(s, "VOICE"));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "> CONVERSATION / LOCAL REPLICA");
  EXPECT_EQ(lines[1], "> 09:05 [user] m11");
  EXPECT_EQ(lines[2], "> 09:05 [assistant] m10");
  EXPECT_EQ(lines[3], "> --:-- [user] " + chars(58) + "…");
  EXPECT_EQ(lines[10], "> --:-- [user] m2");
}

TEST(Console, LocalService) {
  DashboardSnapshot s;
  // This status has no device name, server or last error: the first two get a substitute text,
  // while the error line is left out altogether.
  s.status = status(std::nullopt);
  EXPECT_EQ(build_console_text(s, "POWER"),
            "> LOCAL SERVICE / POLICY STATE\n> device: unknown\n> centre: not configured\n"
            "> events 7 · queued 2 · cursor 5\n> emergency stop: clear");
  s.status = status("desk");
  s.status->server = "https://centre.example";
  s.status->stop_active = true;
  s.status->cursor = -3;
  // 61 characters are cut to 60 plus the ellipsis.
  s.status->last_error = chars(61);
  EXPECT_EQ(build_console_text(s, "SETTINGS"),
            "> LOCAL SERVICE / POLICY STATE\n> device: desk\n> centre: https://centre.example\n"
            "> events 7 · queued 2 · cursor -3\n> emergency stop: ACTIVE\n> last error: " +
                chars(60) + "…");
}

TEST(Console, ListsShowTwelveRows) {
  DashboardSnapshot s;
  // Thirteen entries in each list against a limit of twelve: every page must have 13 lines, the
  // header and twelve rows.
  for (int i = 0; i < 13; ++i) {
    s.tasks.push_back(task("task-0123456789", api::AgentTaskStatus::Running, "/w", "agent-0123456789"));
    s.agents.push_back(agent("agent-id-0123456789", false, true));
    s.memories.push_back(memory("k", json::Value(i)));
    s.devices.push_back(device(chars(21), core::DevicePlatform::Android, core::DeviceStatus::Revoked));
  }
  s.agents[0].agent_type = "opencode-extended";
  for (const char* page : {"TASKS", "AGENTS", "MEMORY", "DEVICES"}) {
    EXPECT_EQ(lines_of(build_console_text(s, page)).size(), 13u) << page;
  }
  // Each column has its own limit: 12 characters for a task id, 14 for its agent, and below 16 for
  // an agent id, 10 for its type and 20 for a device name.
  EXPECT_EQ(lines_of(build_console_text(s, "TASKS"))[1], "> task-0123456… · running · agent-01234567…");
  EXPECT_EQ(lines_of(build_console_text(s, "AGENTS"))[1],
            "> agent-id-0123456… opencode-e… auth=true OFFLINE");
  EXPECT_EQ(lines_of(build_console_text(s, "DEVICES"))[1], "> " + chars(20) + "… · android · revoked");
}

TEST(Console, MemoryValuesAsCompactJson) {
  struct Case {
    std::string value;
    std::string shown;
  };
  // Object keys come out sorted and spaces between elements are dropped. The last string has 40
  // digits, 42 characters with its quotes; the cut after 40 keeps the opening quote and 39 digits
  // and loses the closing quote.
  const Case cases[] = {
      {R"("hello")", R"("hello")"},
      {R"({"b":1,"a":"x"})", R"({"a":"x","b":1})"},
      {R"([1, 2.5, null, true])", R"([1,2.5,null,true])"},
      {R"("a\"b\n")", R"("a\"b\n")"},
      {R"("0123456789012345678901234567890123456789")", R"("012345678901234567890123456789012345678…)"},
  };
  for (const auto& c : cases) {
    DashboardSnapshot s;
    // The key is cut as well: 23 characters become 22 and an ellipsis.
    s.memories.push_back(memory(chars(23), *json::parse_value(c.value), "preference"));
    s.memories.back().current_version = 4;
    EXPECT_EQ(lines_of(build_console_text(s, "MEMORY"))[1],
              "> [preference] " + chars(22) + "… v4 · " + c.shown);
  }
}

TEST(Console, MemoryKindShownAsItCame) {
  DashboardSnapshot s;
  s.memories.push_back(memory("k", json::Value(1), "goal"));
  EXPECT_EQ(lines_of(build_console_text(s, "MEMORY"))[1], "> [goal] k v1 · 1");
}

}  // namespace
}  // namespace kiv::desktop::test
