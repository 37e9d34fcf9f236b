// kiv conversations: the conversations of the replica that hold messages, the latest first.

#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "cli/replica_context.hpp"
#include "kiv-home/home_dir.hpp"
#include "replica/messages.hpp"

namespace kiv::cli {

// Reads conversation ids straight from the replica's database through on_replica, not by a call to
// the local service, and prints one bare id per line. The limit is applied by the listing query. A
// replica without conversations is a success with its own message, not an error.
boost::asio::awaitable<core::Status> run_command(const Conversations& command, const Cli&) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  auto context = replica_context(*home);
  auto listed = co_await local::on_replica(
      context, [&](sqlite::Connection& db) { return replica::list_local_conversations(db, command.limit); });
  if (!listed) co_return core::fail(std::move(listed.error()));
  if (listed->empty()) {
    write_out("No conversations in the local replica yet.\n");
    co_return core::Status{};
  }
  for (const auto& id : *listed) write_out(id.to_string() + "\n");
  co_return core::Status{};
}

}  // namespace kiv::cli
