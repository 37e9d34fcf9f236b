// kiv messages: one conversation's messages as the replica holds them, oldest first.

#include "replica/messages.hpp"

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/event_lines.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-home/home_dir.hpp"
#include "replica/db.hpp"

namespace kiv::cli {

core::Status cmd_messages(const std::optional<std::string>& conversation_text, std::uint32_t limit) {
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  auto db = replica::open_local_db(replica::db_path(*home));
  if (!db) return core::fail(std::move(db.error()));
  auto chosen = conversation_text ? parse_uuid_word(*conversation_text, "conversation")
                                  : replica::load_default_conversation(*db);
  if (!chosen) return core::fail(std::move(chosen.error()));
  const core::Uuid conversation = *chosen;
  auto listed = replica::list_conversation_messages(*db, conversation, limit);
  if (!listed) return core::fail(std::move(listed.error()));

  if (listed->empty()) {
    write_out(fmt::format("No messages in {} yet. Run `kiv sync` or `kiv send` first.\n",
                          conversation.to_string()));
    return {};
  }
  write_out(section_header("messages") + "\n");
  for (const auto& message : *listed) write_out(terminal_safe(message_line(message)) + "\n");
  return {};
}

boost::asio::awaitable<core::Status> run_command(const Messages& command, const Cli&) {
  co_return cmd_messages(command.conversation, command.limit);
}

}  // namespace kiv::cli
