// kiv conflicts: the memory conflicts that wait for review, each with its candidate values.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/record_text.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-api/memory.hpp"

namespace kiv::cli {

// Lists conflicts from the local service through print_local, which gets the request path with its
// limit and a function that turns the decoded reply into text. Each conflict gives a heading line
// with its candidate count, then an indented line per candidate. An empty list yields one plain
// sentence, with neither header nor resolve hint.
boost::asio::awaitable<core::Status> run_command(const Conflicts& command, const Cli&) {
  return print_local<api::ConflictListResponse>(
      "GET", add_query_param("/v1/conflicts", "limit", command.limit), [](const auto& listed) {
        if (listed.conflicts.empty()) return std::string("No open memory conflicts.\n");
        std::string out = section_header("memory conflicts") + "\n";
        for (const auto& conflict : listed.conflicts) {
          append_safe_line(out, fmt::format("{}  {}  ({} candidates)", conflict.id.to_string(), conflict.key,
                                            conflict.candidates.size()));
          // Restarts for each conflict and is incremented before printing, so three candidates
          // show as [1], [2] and [3].
          std::size_t position = 0;
          for (const auto& candidate : conflict.candidates)
            append_safe_line(out, fmt::format("  [{}] {}  {}", ++position, candidate.hlc_wall_ms,
                                              value_text(candidate.value)));
        }
        out += "\nResolve with: kiv conflict-resolve <ID> first|second|merge|dismiss\n";
        return out;
      });
}

}  // namespace kiv::cli
