#pragma once
// The bodies of the commands, one file each. The dispatcher picks the body by the parsed record.
// Beside them, what bodies share: enrolment's use of init and login, and the coding agent's event
// texts and task paths.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/client.hpp"
#include "cli/command.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/signing.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const Init& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Enroll& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Login& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Logout& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Status& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Devices& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Revoke& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Stop& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Resume& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Send& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Sync& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Messages& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Conversations& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Watch& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Memories& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const MemoryAdd& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const MemorySearch& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const MemoryExtract& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const MemoryVersions& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Conflicts& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const ConflictResolve& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Files& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const FileRegister& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const FileVersions& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const FileContent& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const FileArchive& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const FileRestore& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const History& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Voice& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Ui& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const AgentInstall& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const AgentLogin& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const AgentRuntime& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Agents& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const AgentTask& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const AgentTasks& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const AgentStatus& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const AgentEvents& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const AgentCancel& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Worktrees& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const WorktreeRemove& command, const Cli& cli);
boost::asio::awaitable<core::Status> run_command(const Dashboard& command, const Cli& cli);

// A new identity written to the home directory and announced; an existing one is kept unless
// `force`. Without a platform the running system's is taken, without a name default_device_name.
core::Status cmd_init(const std::optional<std::string>& name, const std::optional<std::string>& platform,
                      bool force);

// What a completed login exchange gives. `session_token` is a credential: never print it.
struct LoginGrant {
  std::string session_token;
  core::UtcTime expires_at;
  std::string user_name;
};

// Challenge, signature, verify: the session the centre issues for this device. Prints nothing and
// writes nothing.
boost::asio::awaitable<core::Result<LoginGrant>> cmd_login(const centre_client::CentreClient& centre,
                                                           const identity::SigningKey& key,
                                                           core::Uuid device_id);

// The text an event line shows after "#{id} ": "started on {agent}", the progress text, "changed
// {path}", the summary, "failed: {error}" or "cancelled".
std::string describe_agent_event(const api::AgentEvent& event);

// "/v1/agents/tasks/{id}{suffix}" with the id as one path segment: percent-encoded, and a whole "." or
// ".." written as %2E or %2E%2E, so that no id reaches another route.
std::string task_path(std::string_view task_id, std::string_view suffix = {});

}  // namespace kiv::cli
