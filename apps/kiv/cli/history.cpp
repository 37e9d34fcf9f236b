// kiv history: the conversations the local service knows, with their counts and last activity.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-core/time.hpp"

namespace kiv::cli {

namespace {

// Prints the known conversations as a table, or one sentence when there are none. The command
// requests the list with its limit through print_local, which hands the decoded record to the
// table function.
std::string history_text(const std::vector<api::ConversationDto>& conversations) {
  if (conversations.empty()) return "No conversation history yet.\n";
  std::string out = section_header("conversation history") + "\n";
  out += fmt::format("{:<36} {:<8} LAST ACTIVITY  TITLE / PREVIEW\n", "ID", "MSGS");
  for (const auto& c : conversations) {
    // A conversation without a last activity gets an empty cell instead of a date.
    const std::string activity =
        c.last_activity ? core::utc_pattern_text(*c.last_activity, "%Y-%m-%d %H:%M") : "";
    // The title wins whenever it is present, even if empty; the preview is used only when there is
    // no title, and with neither the label stays blank.
    const std::string label = c.title ? *c.title : c.preview.value_or("");
    append_safe_line(out,
                     fmt::format("{:<36} {:<8} {}  {}", c.id.to_string(), c.message_count, activity, label));
  }
  return out;
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const History& command, const Cli&) {
  return print_local<api::ConversationListResponse>(
      "GET", add_query_param("/v1/history", "limit", command.limit),
      [](const auto& listed) { return history_text(listed.conversations); });
}

}  // namespace kiv::cli
