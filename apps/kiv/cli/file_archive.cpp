// kiv file-archive: one file archived; it stays recoverable.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/file.hpp"

namespace kiv::cli {

// Archives one file by a POST to the local service, with the optional reason in the body. A
// malformed id fails before the request. The confirmation pairs the file's id with the archive id
// taken from the reply, so it is printed only once the service has answered successfully.
boost::asio::awaitable<core::Status> run_command(const FileArchive& command, const Cli&) {
  auto id = parse_uuid_word(command.id, "file");
  if (!id) co_return core::fail(std::move(id.error()));
  api::FileArchiveRequest body;
  body.reason = command.reason;
  const std::string path = fmt::format("/v1/files/{}/archive", id->to_string());
  auto archived = co_await local_call<api::FileArchiveResponse>("POST", path, json::to_text(body));
  if (!archived) co_return core::fail(std::move(archived.error()));
  write_out(fmt::format("file {} archived as {} (recoverable)\n", id->to_string(),
                        archived->archive_id.to_string()));
  co_return core::Status{};
}

}  // namespace kiv::cli
