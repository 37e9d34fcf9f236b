// kiv conversations: the conversations of the replica that hold messages, the latest first.

#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "kiv-home/home_dir.hpp"
#include "replica/db.hpp"
#include "replica/messages.hpp"

namespace kiv::cli {

core::Status cmd_conversations(std::uint32_t limit) {
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  auto db = replica::open_local_db(replica::db_path(*home));
  if (!db) return core::fail(std::move(db.error()));
  auto listed = replica::list_local_conversations(*db, limit);
  if (!listed) return core::fail(std::move(listed.error()));
  if (listed->empty()) {
    write_out("No conversations in the local replica yet.\n");
    return {};
  }
  for (const auto& id : *listed) write_out(id.to_string() + "\n");
  return {};
}

boost::asio::awaitable<core::Status> run_command(const Conversations& command, const Cli&) {
  co_return cmd_conversations(command.limit);
}

}  // namespace kiv::cli
