// kiv messages: one conversation's messages as the replica holds them, oldest first.

#include "replica/messages.hpp"

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/event_lines.hpp"
#include "cli/process_end.hpp"
#include "cli/replica_context.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-home/home_dir.hpp"
#include "replica/db.hpp"

namespace kiv::cli {

namespace {

// The conversation travels with its messages because it may be the replica's default, which the
// caller does not know and needs for its empty message.
struct Listed {
  core::Uuid conversation;
  std::vector<api::LocalMessage> messages;
};

// Chooses the conversation and reads its messages in one visit to the replica, so run_command
// needs a single on_replica call.
core::Result<Listed> list(sqlite::Connection& db, const Messages& command) {
  // A given id is only parsed here, not looked up; without one the replica's default conversation
  // is used. Both branches give the same result type, so one check covers a bad id and a failed
  // default.
  auto chosen = command.conversation ? parse_uuid_word(*command.conversation, "conversation")
                                     : replica::load_default_conversation(db);
  if (!chosen) return core::fail(std::move(chosen.error()));
  auto listed = replica::list_conversation_messages(db, *chosen, command.limit);
  if (!listed) return core::fail(std::move(listed.error()));
  return Listed{*chosen, std::move(*listed)};
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Messages& command, const Cli&) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  auto context = replica_context(*home);
  // The lambda captures by reference, which holds because this frame stays suspended until list
  // has finished.
  auto listed =
      co_await local::on_replica(context, [&](sqlite::Connection& db) { return list(db, command); });
  if (!listed) co_return core::fail(std::move(listed.error()));

  // No messages is a success with a hint, and the section header is left out.
  if (listed->messages.empty()) {
    write_out(fmt::format("No messages in {} yet. Run `kiv sync` or `kiv send` first.\n",
                          listed->conversation.to_string()));
    co_return core::Status{};
  }
  write_out(section_header("messages") + "\n");
  // The newline is added after terminal_safe, so the filter sees only the message's own line.
  for (const auto& message : listed->messages) write_out(terminal_safe(message_line(message)) + "\n");
  co_return core::Status{};
}

}  // namespace kiv::cli
