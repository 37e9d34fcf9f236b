// kiv file-restore: an archived file brought back.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/file.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const FileRestore& command, const Cli&) {
  auto id = parse_uuid_word(command.id, "file");
  if (!id) co_return core::fail(std::move(id.error()));
  const std::string path = fmt::format("/v1/files/{}/restore", id->to_string());
  auto file = co_await local_call<api::FileDto>("POST", path);
  if (!file) co_return core::fail(std::move(file.error()));
  write_out(terminal_safe(
      fmt::format("file {} restored as {} v{}\n", file->id.to_string(), file->name, file->version)));
  co_return core::Status{};
}

}  // namespace kiv::cli
