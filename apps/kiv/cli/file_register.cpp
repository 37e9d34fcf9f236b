// kiv file-register: a local file's whole content sent to the local service as a new file or as a
// new version of one.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/file.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-home/private_file.hpp"

namespace kiv::cli {

// Reads the file whole into memory, encodes it as base64 and posts it with its name, type and
// links as one JSON request. Ids are parsed on the way, and a bad one ends the command before
// anything is sent. The reply gives the id, version and hash that are printed.
boost::asio::awaitable<core::Status> run_command(const FileRegister& command, const Cli&) {
  auto bytes = home::read_bytes_file(command.path);
  if (!bytes)
    co_return core::fail(core::Error(bytes.error()).context(fmt::format("could not read {}", command.path)));
  auto file_id = parse_uuid_arg(command.file_id, "file");
  if (!file_id) co_return core::fail(std::move(file_id.error()));

  api::FileRegisterRequest body;
  body.name = command.name;
  body.file_id = *file_id;
  body.content_base64 = core::encode_base64(std::string_view(*bytes));
  // The raw bytes are no longer needed once encoded. Clearing alone would keep the capacity, so
  // shrink_to_fit asks for its release before the request is built; a 3 MB file already takes 4 MB
  // as base64.
  bytes->clear();
  bytes->shrink_to_fit();
  auto conversation = parse_uuid_arg(command.conversation, "conversation");
  if (!conversation) co_return core::fail(std::move(conversation.error()));
  auto project = parse_uuid_arg(command.project, "project");
  if (!project) co_return core::fail(std::move(project.error()));
  body.mime_type = command.mime;
  body.conversation_id = *conversation;
  body.project_id = *project;
  body.metadata = json::Value::object();

  auto registered = co_await local_call<api::FileRegisterResponse>("POST", "/v1/files", json::to_text(body));
  if (!registered) co_return core::fail(std::move(registered.error()));

  const auto& file = registered->file;
  std::string out;
  append_safe_line(out, fmt::format("file {} registered as {} v{} ({})", file.id.to_string(), file.name,
                                    file.version, file.content_hash));
  if (registered->queued) out += "queued for sync to the centre\n";
  write_out(out);
  co_return core::Status{};
}

}  // namespace kiv::cli
