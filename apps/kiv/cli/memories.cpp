// kiv memories: the device's memory items as the local service lists them.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/record_text.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

namespace {

std::string memory_list_text(const std::vector<api::MemoryDto>& items) {
  if (items.empty()) return "No memories yet. They are extracted automatically from messages.\n";
  std::string out = section_header("memory") + "\n";
  // These widths have to match the row format below. "V" and its two spaces fill the same three
  // columns as a row's two-wide version and its separating space.
  append_safe_line(out, fmt::format("{:<36} {:<12} {:<24} V  {:<20} {:<20} STATE", "ID", "KIND", "KEY",
                                    "CREATED UTC", "UPDATED UTC"));
  for (const auto& item : items) {
    // seconds_text gives 19 characters, as in "2025-03-04 09:05:07", so each time fits its 20-wide
    // column.
    append_safe_line(
        out, fmt::format("{:<36} {} {} {:<2} {:<20} {:<20} {}", item.id.to_string(),
                         core::pad_right(item.kind, 12), core::pad_right(item.key, 24), item.current_version,
                         seconds_text(item.created_at), seconds_text(item.updated_at), item.conflict_state));
    // The value gets an indented line of its own, so a long one cannot shift the columns.
    append_safe_line(out, "    " + value_text(item.value));
  }
  return out;
}

}  // namespace

// The awaitable of print_local is returned without being awaited here, so this frame is gone when
// it runs. The lambda captures nothing and therefore depends on no local of this function.
boost::asio::awaitable<core::Status> run_command(const Memories& command, const Cli&) {
  return print_local<api::MemoryListResponse>(
      "GET", add_query_param("/v1/memories", "limit", command.limit),
      [](const auto& listed) { return memory_list_text(listed.items); });
}

}  // namespace kiv::cli
