#pragma once
// The managed OpenCode, run on the host or in a throw-away Docker container.
//
// Every OpenCode (and docker client) process leads a process group of its own, with standard input
// the null device; a timeout, a cancel or the service's stop kills the whole group, so no grandchild
// edits on or holds the output open.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kiv-agents/agent.hpp"
#include "kiv-agents/command_lines.hpp"
#include "kiv-agents/managed_install.hpp"
#include "kiv-agents/settings.hpp"
#include "process/child.hpp"

namespace kiv::agents {

inline constexpr auto kWatchInterval = std::chrono::milliseconds(100);

// Time limits of the probes; past them the probe's process group is killed.
struct ProbeLimits {
  std::chrono::milliseconds docker_info = std::chrono::seconds(10);  // then not available
  std::chrono::milliseconds auth_check = std::chrono::seconds(30);   // then not authenticated
  // How long a login check's answer is given again instead of checking anew; one that polls
  // (the dashboard asks every 5 s) does not start a container each time.
  std::chrono::milliseconds answer_kept = std::chrono::seconds(30);
  // How long check_auth waits for a check under way before it answers without it.
  std::chrono::milliseconds answer_wait = std::chrono::seconds(3);
};

// The login check's answers, shared with a check under way (which may outlive the agent).
struct LoginChecks;
struct OpenCodeProbe;

// The holder of one run's OpenCode process; the child is placed before the slot is registered.
struct ChildSlot {
  std::mutex mutex;
  std::optional<process::Child> child;
};

// Running OpenCode processes and Docker containers, by task id.
struct RunningTasks {
  std::mutex slots_mutex;
  std::map<std::string, std::shared_ptr<ChildSlot>> slots;
  std::mutex containers_mutex;
  std::map<std::string, std::string> containers;
};

class OpenCodeAgent final : public Agent {
 public:
  // Reads KIV_AGENT_AUTO_APPROVE, KIV_AGENT_DOCKER_IMAGE and KIV_AGENT_DOCKER_ENTRYPOINT now.
  OpenCodeAgent(ManagedInstall install, std::string device_id, api::AgentRuntime runtime,
                ProbeLimits limits = ProbeLimits());

  boost::asio::awaitable<api::AgentInfo> info() const override;
  // The answer of a check that ended less than `answer_kept` ago; else that of a new check (one at
  // a time: callers meanwhile share it) when it ends within `answer_wait`, else the last answer
  // there is, else not authenticated (and on the host available as the program file is; Docker not
  // available). A check that `answer_wait` passed goes on and answers later calls. The answers are
  // this object's: a reload, which makes a new agent, starts afresh.
  boost::asio::awaitable<core::Result<api::AgentInfo>> check_auth() const override;
  boost::asio::awaitable<core::Result<AgentRunOutput>> run(api::AgentTask task, TaskEventSender events,
                                                           RecordRun record) const override;
  boost::asio::awaitable<core::Result<bool>> cancel(std::string task_id) const override;

 private:
  // What the probes are made of, copied: a check under way keeps it past the agent's end.
  OpenCodeProbe probe() const;
  // The command line of a run, and for Docker the workspace it was checked on.
  struct RunCommand {
    process::Command command;
    std::optional<DockerWorkspace> workspace;
  };
  core::Result<RunCommand> run_command(const api::AgentTask& task, const std::string& session_id,
                                       const std::string& container) const;

  ManagedInstall install_;
  std::string device_id_;
  DockerSettings docker_;
  api::AgentRuntime runtime_;
  bool auto_approve_;
  ProbeLimits limits_;
  std::shared_ptr<RunningTasks> running_;
  std::shared_ptr<LoginChecks> checks_;
};

// Starts "docker rm -f {name}" and lets it run on by itself; its outcome is not looked at.
void remove_agent_container(const std::string& name);

// For the service's stop: stops the task loop (task_runtime.hpp), starts the removal of every
// container a run registered, of any agent object still alive, then kills every child process still
// marked for it (whole groups).
void stop_all_runs();

}  // namespace kiv::agents
