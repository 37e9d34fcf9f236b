// kiv file-versions: the stored versions of one file.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/record_text.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/file.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

// Fetches the stored versions of one file from the local service and prints a line for each. The
// id is checked as a UUID first, so a mistyped one fails before a request is made, and the path is
// built from the parsed value rather than from the raw word.
boost::asio::awaitable<core::Status> run_command(const FileVersions& command, const Cli&) {
  auto id = parse_uuid_word(command.id, "file");
  if (!id) co_return core::fail(std::move(id.error()));
  const std::string path = fmt::format("/v1/files/{}/versions", id->to_string());
  // The lambda holds id by reference. Awaiting here keeps this coroutine's frame, and with it id,
  // alive until the reply has been printed.
  co_return co_await print_local<api::FileVersionsResponse>(
      "GET", add_query_param(path, "limit", command.limit), [&](const auto& listed) {
        std::string out;
        // An empty list counts as success with a message of its own; the loop below then adds
        // nothing.
        if (listed.versions.empty()) out = fmt::format("No versions found for {}.\n", id->to_string());
        for (const auto& v : listed.versions)
          append_safe_line(out, fmt::format("v{}  {:<8}  {}  {}", v.version, v.size_bytes,
                                            core::pad_right(v.content_hash, 64), seconds_text(v.created_at)));
        return out;
      });
}

}  // namespace kiv::cli
