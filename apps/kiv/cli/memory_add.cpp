// kiv memory-add: one memory item written through the local service.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/record_text.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/memory.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const MemoryAdd& command, const Cli&) {
  // The value is read first, before any other argument is looked at.
  auto value = json::parse_value(command.value);
  // A bare word such as hello is not JSON and is refused here; a text value must arrive with its
  // own double quotes, as "hello". The context puts the accepted forms beside the parser's
  // message.
  if (!value)
    co_return core::fail(
        core::Error(value.error().text()).context(R"(value must be valid JSON (e.g. "text", 42, {...}))"));
  // The project is also parsed before the call, so a malformed id fails here and nothing is sent
  // to the service.
  auto project = parse_uuid_arg(command.project, "project");
  if (!project) co_return core::fail(std::move(project.error()));

  api::MemoryAddRequest body;
  body.kind = command.kind;
  body.key = command.key;
  body.summary = command.summary;
  body.value = std::move(*value);
  body.project_id = *project;

  auto added = co_await local_call<api::MemoryAddResponse>("POST", "/v1/memories", json::to_text(body));
  if (!added) co_return core::fail(std::move(added.error()));

  // The confirmation is built from the item in the reply and not from the arguments, so the id,
  // version and times are those the service answered with.
  const auto& item = added->item;
  std::string out;
  append_safe_line(out, fmt::format("memory {} saved at v{} ({}) · created {} UTC · updated {} UTC",
                                    item.id.to_string(), item.current_version, item.key,
                                    seconds_text(item.created_at), seconds_text(item.updated_at)));
  if (added->queued) out += "queued for sync to the centre\n";
  write_out(out);
  co_return core::Status{};
}

}  // namespace kiv::cli
