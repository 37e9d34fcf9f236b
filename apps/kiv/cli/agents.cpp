// kiv agents: the agents the local service has installed.

#include <fmt/format.h>

#include <vector>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

namespace {

// Five padded columns with a blank after each take 12+1+18+1+10+1+14+1+7+1 = 66 characters, so the
// device starts at column 67. It is turned into a std::string because a string and a string_view
// do not add with +.
std::string agent_row(std::string_view agent, std::string_view type, std::string_view available,
                      std::string_view authenticated, std::string_view runtime, std::string_view device) {
  return core::pad_right(agent, 12) + " " + core::pad_right(type, 18) + " " + core::pad_right(available, 10) +
         " " + core::pad_right(authenticated, 14) + " " + core::pad_right(runtime, 7) + " " +
         std::string(device) + "\n";
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Agents&, const Cli&) {
  return print_local<std::vector<api::AgentInfo>>("GET", "/v1/agents", [](const auto& listed) {
    if (listed.empty()) return std::string("no agents installed; run `kiv agent-install`\n");
    std::string out = section_header("agents") + "\n";
    // Same function as for the rows, so headings and values share their widths.
    out += agent_row("AGENT", "TYPE", "AVAILABLE", "AUTHENTICATED", "RUNTIME", "DEVICE");
    for (const auto& agent : listed) {
      // The two flags print as "true" or "false", which fit their columns of 10 and 14.
      out += terminal_safe(agent_row(agent.agent_id, agent.agent_type, fmt::to_string(agent.available),
                                     fmt::to_string(agent.authenticated), json::enum_text(agent.runtime),
                                     agent.device_id));
    }
    return out;
  });
}

}  // namespace kiv::cli
