// kiv memory-extract: the local service's rule-based extraction over stored messages.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/record_text.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-core/enums.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const MemoryExtract& command, const Cli&) {
  // The conversation argument is parsed before the request is built, so a malformed id ends the
  // command with no extraction started.
  auto conversation = parse_uuid_arg(command.conversation, "conversation");
  if (!conversation) co_return core::fail(std::move(conversation.error()));
  api::MemoryExtractRequest body;
  body.conversation_id = *conversation;
  body.limit = command.limit;

  auto extracted =
      co_await local_call<api::MemoryExtractResponse>("POST", "/v1/memories/extract", json::to_text(body));
  if (!extracted) co_return core::fail(std::move(extracted.error()));

  // This line holds only two counts and needs no terminal filtering. The items below carry stored
  // text, so their lines go through append_safe_line.
  std::string out =
      fmt::format("extracted {} memories ({} queued for sync)\n", extracted->extracted, extracted->queued);
  // Each item takes two lines: kind, key and value, then its times. With no items the count line
  // stands alone, and that is still a success.
  for (const auto& item : extracted->items) {
    append_safe_line(out, fmt::format("  {} {} = {}", item.kind, item.key, value_text(item.value)));
    append_safe_line(out, created_updated_line(item.created_at, item.updated_at));
  }
  write_out(out);
  co_return core::Status{};
}

}  // namespace kiv::cli
