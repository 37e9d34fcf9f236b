// kiv file-restore: an archived file brought back.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/file.hpp"

namespace kiv::cli {

// Restores one archived file by a POST that carries no body, since the id in the path says all.
// The name and version printed come from the reply, and the name is outside text, hence
// terminal_safe.
boost::asio::awaitable<core::Status> run_command(const FileRestore& command, const Cli&) {
  auto id = parse_uuid_word(command.id, "file");
  if (!id) co_return core::fail(std::move(id.error()));
  const std::string path = fmt::format("/v1/files/{}/restore", id->to_string());
  co_return co_await print_local<api::FileDto>("POST", path, [](const auto& file) {
    return terminal_safe(
        fmt::format("file {} restored as {} v{}\n", file.id.to_string(), file.name, file.version));
  });
}

}  // namespace kiv::cli
