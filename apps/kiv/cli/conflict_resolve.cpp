// kiv conflict-resolve: one memory conflict settled by a choice the local service judges.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/record_text.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/memory.hpp"

namespace kiv::cli {

// Settles one conflict through the local service. The id is parsed first, so a malformed one ends
// the command before any request is made. The choice and the optional field go into the JSON body,
// and the reply supplies the lines to print. These are gathered in one string and written together
// once the call has succeeded.
boost::asio::awaitable<core::Status> run_command(const ConflictResolve& command, const Cli&) {
  auto id = parse_uuid_word(command.id, "conflict");
  if (!id) co_return core::fail(std::move(id.error()));
  api::ConflictResolveRequest body;
  body.choice = command.choice;
  body.field = command.field;

  // The path is built from the parsed id, not from the word typed, so no stray characters of the
  // argument reach it.
  const std::string path = fmt::format("/v1/conflicts/{}/resolve", id->to_string());
  auto resolved = co_await local_call<api::ConflictResolveResponse>("POST", path, json::to_text(body));
  if (!resolved) co_return core::fail(std::move(resolved.error()));

  std::string out = fmt::format("conflict {} resolved ({})\n", id->to_string(),
                                resolved->conflict.resolution ? "true" : "false");
  if (resolved->item)
    append_safe_line(out, fmt::format("  {} = {}", resolved->item->key, value_text(resolved->item->value)));
  if (resolved->queued) out += "resolution queued for sync\n";
  write_out(out);
  co_return core::Status{};
}

}  // namespace kiv::cli
