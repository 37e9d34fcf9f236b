// kiv memory-versions: the stored versions of one memory item.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/record_text.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/memory.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const MemoryVersions& command, const Cli&) {
  // The id is parsed first and the path is built from its parsed form, so the raw argument never
  // reaches the URL.
  auto id = parse_uuid_word(command.id, "memory");
  if (!id) co_return core::fail(std::move(id.error()));
  const std::string path = fmt::format("/v1/memories/{}/versions", id->to_string());
  // The call is awaited here and not just returned, because the lambda refers to id in this frame;
  // the frame has to live until the text is made.
  co_return co_await print_local<api::MemoryVersionsResponse>(
      "GET", add_query_param(path, "limit", command.limit), [&](const auto& listed) {
        std::string out;
        // An empty listing is answered with a sentence and a successful status.
        if (listed.versions.empty()) out = fmt::format("No versions found for {}.\n", id->to_string());
        for (const auto& v : listed.versions)
          append_safe_line(
              out, fmt::format("v{}  {}  {}", v.version, seconds_text(v.created_at), value_text(v.value)));
        return out;
      });
}

}  // namespace kiv::cli
