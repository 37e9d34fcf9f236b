// kiv dashboard: a one-screen snapshot of the local service, printed only once all of it has arrived.

#include <fmt/format.h>

#include <vector>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "json/writer.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-api/status.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/text.hpp"
#include "kiv-sync/devices.hpp"

namespace kiv::cli {

namespace {

// The most entries a panel shows, however many were fetched.
constexpr std::size_t kPanelEntries = 5;

// Outside text cut to `limit` characters, then made safe for the terminal.
std::string clipped(std::string_view text, std::size_t limit) {
  // Cut first and made safe after, so the limit counts characters of the original text.
  return terminal_safe(core::clip_text(text, limit));
}
// The same, padded to `limit` characters and painted green.
std::string column(std::string_view text, std::size_t limit) {
  // The order matters: padding comes before the paint, so that colour codes do not count towards
  // the width, and the paint comes after terminal_safe, which thus sees only the outside text.
  // With a limit of 16, "agent-1" gets nine blanks.
  return paint(GREEN, terminal_safe(core::pad_right(core::clip_text(text, limit), limit)));
}

// Filled one member at a time by run_command and only read by render.
struct Snapshot {
  api::ServiceStatus status;
  std::vector<api::AgentInfo> agents;
  sync::DeviceListResponse devices;
  std::vector<api::AgentTaskState> tasks;
  api::MemoryListResponse memories;
};

void add_line(std::string& out, std::string line) {
  out += line;
  out += '\n';
}

// Draws one titled box. `row` turns an item into its line and must itself make outside text safe,
// since nothing here does.
template <class T, class Row>
void add_panel(std::string& out, std::string_view title, const std::vector<T>& items, std::string_view empty,
               Row row) {
  add_line(out, section_header(title));
  if (items.empty()) add_line(out, panel_line(paint(GREY, empty)));
  // Entries past the fifth are left out without a mark: of eight tasks the first five appear.
  for (std::size_t i = 0; i < items.size() && i < kPanelEntries; ++i)
    add_line(out, panel_line(row(items[i])));
  add_line(out, section_footer());
}

// Builds the whole screen as one string and writes nothing, so the caller decides when it appears.
std::string render(const Snapshot& s) {
  std::string out;
  // The last placeholder pads an empty text with the rule character to 60, which draws the line
  // under the banner.
  add_line(out, fmt::format("{}\n  {}  {}\n{}\n{}", paint(GREEN, "  ◤  ◥\n   ◆\n  ◣  ◢"), paint(GREEN, "KIV"),
                            paint(LIGHT_GREEN, "AI ASSISTANT"),
                            paint(GREY, "one identity, many devices · local-first"),
                            paint(GREY, fmt::format("{:═<60}", ""))));

  add_line(out, section_header("system status"));
  // Device name and centre may be absent; fixed words then take their place.
  add_line(out, panel_row("device", terminal_safe(s.status.device_name.value_or("unknown"))));
  add_line(out, panel_row("centre", terminal_safe(s.status.server.value_or("not configured"))));
  add_line(out, panel_row("session", s.status.session_active ? "ACTIVE" : "inactive"));
  add_line(out, panel_row("replica", fmt::format("{} events · {} queued · cursor {}", s.status.events,
                                                 s.status.queued, s.status.cursor)));
  add_line(out, panel_row("stop",
                          s.status.stop_active ? paint(RED, "GLOBAL STOP ACTIVE") : paint(GREEN, "clear")));
  add_line(out, section_footer());

  add_panel(out, "agents online", s.agents, "no agents installed — run `kiv agent-install`",
            [](const api::AgentInfo& a) {
              // The first true flag decides: authenticated gives READY, available alone NO AUTH,
              // neither OFFLINE.
              const char* state = a.authenticated ? "READY" : a.available ? "NO AUTH" : "OFFLINE";
              return fmt::format("{} {} · {}", column(a.agent_id, 16), terminal_safe(a.agent_type), state);
            });
  add_panel(out, "connected devices", s.devices.devices, "centre unreachable or no devices",
            [](const sync::DeviceSummary& d) {
              // The name is free text and goes through column; platform and status are enum texts.
              return fmt::format("{} · {} · {}", column(d.name, 20), core::text_of(d.platform),
                                 core::text_of(d.status));
            });
  add_panel(out, "task control", s.tasks, "no tasks dispatched yet", [](const api::AgentTaskState& t) {
    return fmt::format("{} · {} · {}", column(t.task_id, 12), json::enum_text(t.status),
                       clipped(t.agent_id, 16));
  });
  add_panel(out, "memory / event stream", s.memories.items, "no memories extracted yet",
            [](const api::MemoryDto& m) {
              // The value is written as JSON before the cut to 40 characters, so a long one ends
              // in the middle of its JSON.
              return fmt::format("{} {} = {}", paint(GREEN, fmt::format("[{}]", terminal_safe(m.kind))),
                                 clipped(m.key, 24), clipped(json::to_text(m.value), 40));
            });

  add_line(out, fmt::format("\n{}\n",
                            paint(GREY, "live events: kiv watch  ·  sync: kiv sync  ·  stop: kiv stop")));
  return out;
}

// GET of `path` read into `into`.
template <class T>
boost::asio::awaitable<core::Status> fetch(const local_client::Client& client, std::string path, T& into) {
  // T follows from the member passed in, so each path has to be paired with the member of its
  // answer's type. On failure `into` keeps what it had.
  auto got = co_await local_json<T>(client, "GET", std::move(path));
  if (!got) co_return core::fail(std::move(got.error()));
  into = std::move(*got);
  co_return core::Status{};
}

}  // namespace

// Five requests go one after another through one client. The first to fail ends the command with
// its error, before anything is printed.
boost::asio::awaitable<core::Status> run_command(const Dashboard&, const Cli&) {
  auto client = local_service_client();
  if (!client) co_return core::fail(std::move(client.error()));
  Snapshot s;
  if (auto got = co_await fetch(*client, "/v1/status", s.status); !got) co_return got;
  if (auto got = co_await fetch(*client, "/v1/agents", s.agents); !got) co_return got;
  if (auto got = co_await fetch(*client, "/v1/devices", s.devices); !got) co_return got;
  // Asks for up to eight although the panel draws five.
  if (auto got = co_await fetch(*client, "/v1/agents/tasks?limit=8", s.tasks); !got) co_return got;
  if (auto got = co_await fetch(*client, "/v1/memories?limit=8", s.memories); !got) co_return got;
  write_out(render(s));
  co_return core::Status{};
}

}  // namespace kiv::cli
