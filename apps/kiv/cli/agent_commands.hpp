#pragma once
// The command bodies around the device's coding agent: its installation, login and runtime, its
// tasks and their events, the tasks' worktrees, and the dashboard of the local service.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"

namespace kiv::cli {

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

// The text an event line shows after "#{id} ": "started on {agent}", the progress text, "changed
// {path}", the summary, "failed: {error}" or "cancelled".
std::string describe_agent_event(const api::AgentEvent& event);

// "/v1/agents/tasks/{id}{suffix}" with the id as one path segment: percent-encoded, and a whole "." or
// ".." written as %2E or %2E%2E, so that no id reaches another route.
std::string task_path(std::string_view task_id, std::string_view suffix = {});

}  // namespace kiv::cli
