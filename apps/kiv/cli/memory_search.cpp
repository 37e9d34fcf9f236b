// kiv memory-search: the memory items that match a query, best first as the local service ranks them.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/record_text.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-core/enums.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const MemorySearch& command, const Cli&) {
  api::MemorySearchRequest body;
  // The words of the command line become one query with single spaces between them: green and tea
  // give "green tea".
  body.query = fmt::format("{}", fmt::join(command.query, " "));
  body.limit = command.limit;

  // The query is captured by copy because this function is no coroutine: it returns print_local's
  // awaitable, and body is destroyed before that awaitable runs. A capture by reference would
  // dangle.
  auto text = [query = body.query](const api::MemorySearchResponse& found) {
    std::string out;
    if (found.results.empty()) append_safe_line(out, fmt::format("No memories matched \"{}\".", query));
    for (const auto& hit : found.results) {
      // The score is shown with three decimals, so 0.87654 prints as [0.877].
      append_safe_line(out, fmt::format("[{:.3f}] {} {} = {}", hit.score, hit.item.kind, hit.item.key,
                                        value_text(hit.item.value)));
      append_safe_line(out, created_updated_line(hit.item.created_at, hit.item.updated_at));
    }
    return out;
  };
  return print_local<api::MemorySearchResponse>("POST", "/v1/memories/search", text, json::to_text(body));
}

}  // namespace kiv::cli
