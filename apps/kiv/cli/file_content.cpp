// kiv file-content: one version's content as the local service sends it, in base64.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/file.hpp"

namespace kiv::cli {

// Fetches one file's content and prints the base64 text undecoded, followed by a line feed. The
// version parameter is added only when one was given; otherwise the request names no version.
// Parsing the id first keeps a malformed one from reaching the service.
boost::asio::awaitable<core::Status> run_command(const FileContent& command, const Cli&) {
  auto id = parse_uuid_word(command.id, "file");
  if (!id) co_return core::fail(std::move(id.error()));
  std::string path = fmt::format("/v1/files/{}/content", id->to_string());
  if (command.version) path = add_query_param(std::move(path), "version", *command.version);
  co_return co_await print_local<api::FileContentResponse>("GET", std::move(path), [](const auto& content) {
    return terminal_safe(content.content_base64) + "\n";
  });
}

}  // namespace kiv::cli
