#include "kiv-agents/opencode_agent.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

#include "kiv-agents/log.hpp"
#include "kiv-agents/nested_git.hpp"
#include "kiv-agents/opencode_output.hpp"
#include "kiv-agents/task_runtime.hpp"
#include "kiv-core/time.hpp"
#include "process/async_run.hpp"

namespace kiv::agents {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// After OpenCode has ended, how long its output reader may take to reach the end of the stream.
constexpr auto kOutputGrace = std::chrono::seconds(5);

// Every agent object's running tasks, for the service's stop.
struct AllRunning {
  std::mutex mutex;
  std::vector<std::weak_ptr<RunningTasks>> agents;
};

AllRunning& all_running() {
  static AllRunning* instance = new AllRunning;  // used until the process ends
  return *instance;
}

// A path as the child gets it: absolute when the working directory can be read, else as it stands.
std::filesystem::path absolute_or_same(const std::filesystem::path& path) {
  auto absolute = absolute_workspace_path(path);
  return absolute ? *absolute : path;
}

process::Command opencode_command(std::string program, std::vector<std::string> args) {
  return process::Command{.program = std::move(program),
                          .args = std::move(args),
                          .in = process::Stdio::null,  // never the service's own console
                          .out = process::Stdio::pipe,
                          .err = process::Stdio::pipe,
                          .own_group = true,
                          .kill_on_release = true};
}

// One look at the child under its slot's lock: its status once it has ended, none while it runs.
core::Result<std::optional<process::ExitStatus>> watch_opencode_child(ChildSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return core::fail("OpenCode child disappeared");
  if (slot.child->status()) return slot.child->status();
  auto ended = slot.child->try_wait();
  if (!ended) return core::fail(core::Error(ended.error().message()));
  return *ended;
}

void unregister_slot(RunningTasks& running, const std::string& task_id,
                     const std::shared_ptr<ChildSlot>& slot) {
  std::lock_guard lock(running.slots_mutex);
  // A later run of the same task id has its own entry; it is not this run's to remove.
  if (auto it = running.slots.find(task_id); it != running.slots.end() && it->second == slot)
    running.slots.erase(it);
}

std::optional<std::string> take_container(RunningTasks& running, const std::string& task_id) {
  std::lock_guard lock(running.containers_mutex);
  auto node = running.containers.extract(task_id);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

std::optional<Clock::time_point> run_deadline(const std::optional<std::uint64_t>& timeout_seconds) {
  if (!timeout_seconds) return std::nullopt;
  const auto now = Clock::now();
  const std::uint64_t limit = std::max<std::uint64_t>(*timeout_seconds, 1);
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (limit >= static_cast<std::uint64_t>(room)) return std::nullopt;  // beyond the clock: no limit
  return now + std::chrono::seconds(limit);
}

}  // namespace

struct OpenCodeProbe {
  ManagedInstall install;
  std::string device_id;
  api::AgentRuntime runtime;
  DockerSettings docker;
  ProbeLimits limits;
};

// Rung once for each caller waiting on a check.
using CheckDone = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct LoginChecks {
  std::mutex mutex;
  std::optional<core::Result<api::AgentInfo>> answer;  // the last check's
  Clock::time_point answered_at;
  bool checking = false;
  std::vector<std::shared_ptr<CheckDone>> waiting;
};

namespace {

api::AgentInfo describe(const OpenCodeProbe& probe, bool available) {
  return api::AgentInfo{std::string(api::kOpenCodeAgent),
                        probe.device_id,
                        std::string(api::kOpenCodeAgent),
                        available,
                        false,
                        probe.runtime};
}

asio::awaitable<api::AgentInfo> probe_info(const OpenCodeProbe& probe) {
  bool available = false;
  if (probe.runtime == api::AgentRuntime::Docker) {
    const process::Command command{.program = "docker", .args = {"info"}, .own_group = true};
    auto done = co_await process::async_run(command, probe.limits.docker_info);
    available = done && done->status.success();
  } else {
    std::error_code ec;
    available = std::filesystem::is_regular_file(probe.install.binary, ec);
  }
  co_return describe(probe, available);
}

core::Result<process::Command> auth_command(const OpenCodeProbe& probe, const std::string& container) {
  if (probe.runtime == api::AgentRuntime::Local) {
    auto command = opencode_command(absolute_or_same(probe.install.binary).string(), opencode_auth_args());
    command.env = opencode_child_env(absolute_or_same(probe.install.root));
    return command;
  }
  auto root = absolute_workspace_path(probe.install.root);
  if (!root) return std::unexpected(root.error());
  DockerCommand docker{docker_user_arg(), *root, opencode_child_env(*root), probe.docker.entrypoint,
                       probe.docker.image};
  return opencode_command("docker", docker_auth_args(docker, container));
}

// Availability, then the credential listing when available.
asio::awaitable<core::Result<api::AgentInfo>> check_login(const OpenCodeProbe& probe) {
  auto found = co_await probe_info(probe);
  if (!found.available) co_return found;
  const auto container = auth_container_name();
  auto command = auth_command(probe, container);
  if (!command) co_return std::unexpected(command.error());
  auto done = co_await process::async_run(*command, probe.limits.auth_check);
  if (!done) {
    if (done.error() == std::errc::timed_out) {
      // Killing the docker client leaves its container running.
      if (probe.runtime == api::AgentRuntime::Docker) remove_agent_container(container);
      opencode_log()->warn("opencode auth check failed status={}", core::debug_quoted("timed out"));
    } else {
      opencode_log()->warn("could not check opencode authentication err={}",
                           core::debug_quoted(done.error().message()));
    }
    co_return found;
  }
  if (!done->status.success()) {
    opencode_log()->warn("opencode auth check failed status={}", core::debug_quoted(done->status.text()));
    co_return found;
  }
  found.authenticated = listing_shows_login(done->out, done->err);
  co_return found;
}

// One check to its end; its answer is kept and every caller waiting on it is rung.
asio::awaitable<void> run_login_check(OpenCodeProbe probe, std::shared_ptr<LoginChecks> checks) {
  auto answer = co_await check_login(probe);
  std::vector<std::shared_ptr<CheckDone>> waiting;
  {
    std::lock_guard lock(checks->mutex);
    checks->answer = std::move(answer);
    checks->answered_at = Clock::now();
    checks->checking = false;
    waiting.swap(checks->waiting);
  }
  for (auto& done : waiting) done->try_send(boost::system::error_code{});
}

// The walk, on a thread of its own: a large workspace takes a while, and the task loop goes on.
asio::awaitable<NestedGits> look_for_nested_gits(std::filesystem::path dir) {
  asio::thread_pool thread(1);
  auto walk = [&dir]() -> asio::awaitable<NestedGits> { co_return find_nested_gits(dir); };
  co_return co_await asio::co_spawn(thread, walk, asio::use_awaitable);
}

// What a container wrote into its workspace that git on the host would follow, once it has ended.
asio::awaitable<void> report_nested_gits(const std::string& task_id, const NestedGits& before,
                                         std::filesystem::path dir, const TaskEventSender& events) {
  auto after = co_await look_for_nested_gits(std::move(dir));
  for (auto& note : nested_git_notes(before, after)) {
    opencode_log()->warn("nested .git in the workspace task_id={} note={}", core::debug_quoted(task_id),
                         core::debug_quoted(note));
    api::AgentEvent event = api::AgentProgress{task_id, std::move(note), core::now_utc()};
    (void)co_await events.send_when_room(std::move(event));
  }
}

}  // namespace

OpenCodeAgent::OpenCodeAgent(ManagedInstall install, std::string device_id, api::AgentRuntime runtime,
                             ProbeLimits limits)
    : install_(std::move(install)),
      device_id_(std::move(device_id)),
      runtime_(runtime),
      limits_(limits),
      running_(std::make_shared<RunningTasks>()),
      checks_(std::make_shared<LoginChecks>()) {
  auto_approve_ = auto_approve_from_env();
  docker_ = docker_settings_from_env();
  auto& all = all_running();
  std::lock_guard lock(all.mutex);
  std::erase_if(all.agents, [](const auto& weak) { return weak.expired(); });
  all.agents.push_back(running_);
}

OpenCodeProbe OpenCodeAgent::probe() const {
  return OpenCodeProbe{install_, device_id_, runtime_, docker_, limits_};
}

asio::awaitable<api::AgentInfo> OpenCodeAgent::info() const {
  co_return co_await probe_info(probe());
}

asio::awaitable<core::Result<api::AgentInfo>> OpenCodeAgent::check_auth() const {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto done = std::make_shared<CheckDone>(executor, 1);
  bool start = false;
  {
    std::lock_guard lock(checks_->mutex);
    if (checks_->answer && Clock::now() - checks_->answered_at < limits_.answer_kept)
      co_return *checks_->answer;
    checks_->waiting.push_back(done);
    start = !checks_->checking;
    checks_->checking = true;
  }
  if (start) asio::co_spawn(executor, run_login_check(probe(), checks_), asio::detached);
  {
    // However the wait ends, its loop gone with it included, the caller's channel leaves the list: the
    // channel belongs to the caller's loop, which may end before the agent does.
    struct Leave {
      LoginChecks& checks;
      const std::shared_ptr<CheckDone>& done;
      ~Leave() {
        std::lock_guard lock(checks.mutex);
        std::erase(checks.waiting, done);
      }
    } leave{*checks_, done};
    asio::steady_timer limit(executor, limits_.answer_wait);
    (void)co_await (done->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                    limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  }
  {
    std::lock_guard lock(checks_->mutex);
    // A check still under way (Docker that hangs, a listing that does not end) answers later calls.
    if (checks_->answer) co_return *checks_->answer;
  }
  // Meanwhile: on the host availability is one look at the program file; Docker's is not known.
  std::error_code ec;
  co_return describe(
      probe(), runtime_ == api::AgentRuntime::Local && std::filesystem::is_regular_file(install_.binary, ec));
}

core::Result<OpenCodeAgent::RunCommand> OpenCodeAgent::run_command(const api::AgentTask& task,
                                                                   const std::string& session_id,
                                                                   const std::string& container) const {
  auto opencode_args = opencode_run_args(session_id, task.task_id, task.instructions, auto_approve_);
  RunCommand run;
  if (runtime_ == api::AgentRuntime::Local) {
    run.command = opencode_command(absolute_or_same(install_.binary).string(), std::move(opencode_args));
    // Absolute, so that the isolated directories do not land in the task's workspace.
    run.command.env = opencode_child_env(absolute_or_same(install_.root));
  } else {
    auto workspace = absolute_workspace_path(task.workspace);
    if (!workspace) return std::unexpected(workspace.error());
    auto root = absolute_workspace_path(install_.root);
    if (!root) return std::unexpected(root.error());
    // Mounted as resolved, so Docker's own resolution later finds no link to follow elsewhere.
    auto checked = docker_workspace(*root, *workspace);
    if (!checked) return std::unexpected(checked.error());
    DockerCommand docker{docker_user_arg(), *root, opencode_child_env(*root), docker_.entrypoint,
                         docker_.image};
    run.command = opencode_command(
        "docker", docker_run_args(docker, container, *checked, docker_network(), opencode_args));
    run.workspace = std::move(*checked);
  }
  run.command.cwd = std::filesystem::path(task.workspace);
  return run;
}

asio::awaitable<core::Result<AgentRunOutput>> OpenCodeAgent::run(api::AgentTask task, TaskEventSender events,
                                                                 RecordRun record) const {
  auto executor = co_await asio::this_coro::executor;
  const auto session_id = new_session_id();
  const auto container = run_container_name(task.task_id);
  auto prepared = run_command(task, session_id, container);
  if (!prepared) co_return std::unexpected(prepared.error());
  const auto& checked = prepared->workspace;
  NestedGits gits_before;
  if (checked) {
    const auto dir = checked->dir;
    gits_before = co_await look_for_nested_gits(dir);
    auto absolute = absolute_workspace_path(task.workspace);
    if (!absolute) co_return std::unexpected(absolute.error());
    if (auto same = docker_workspace_unchanged(*checked, *absolute); !same)
      co_return std::unexpected(same.error());
  }

  auto started = process::spawn(prepared->command);
  if (!started) {
    co_return core::fail(
        core::Error(started.error().message()).context("could not start OpenCode in " + task.workspace));
  }
  const auto group = process::mark_group(started->pid());
  asio::posix::stream_descriptor out(executor, started->out().release());
  asio::posix::stream_descriptor err(executor, started->err().release());
  // The child is in its slot before the slot is registered: a cancel right after the start finds it.
  auto slot = std::make_shared<ChildSlot>();
  slot->child = std::move(*started);
  {
    std::lock_guard lock(running_->slots_mutex);
    running_->slots[task.task_id] = slot;
  }
  if (runtime_ == api::AgentRuntime::Docker) {
    std::lock_guard lock(running_->containers_mutex);
    running_->containers[task.task_id] = container;
  }
  if (record) {
    StartedRun started_run{.group = group};
    if (runtime_ == api::AgentRuntime::Docker) started_run.container = container;
    record(started_run);
  }
  auto output = std::make_shared<OutputWatch>();
  asio::co_spawn(executor, read_opencode_stderr(task.task_id, std::move(err)), asio::detached);
  asio::co_spawn(executor, read_opencode_stdout(task.task_id, std::move(out), events, output),
                 asio::detached);

  const auto deadline = run_deadline(task.timeout_seconds);
  asio::steady_timer timer(executor);
  core::Result<process::ExitStatus> watched = core::fail("OpenCode child disappeared");
  while (true) {
    auto step = watch_opencode_child(*slot);
    if (!step) {
      watched = std::unexpected(std::move(step.error()));
      break;
    }
    if (*step) {
      watched = **step;
      break;
    }
    const auto now = Clock::now();
    if (deadline && now >= *deadline) {
      {
        std::lock_guard lock(slot->mutex);
        if (slot->child && slot->child->running() && slot->child->kill())
          slot->child->set_kill_on_release(false);
      }
      unregister_slot(*running_, task.task_id, slot);
      if (auto name = take_container(*running_, task.task_id)) remove_agent_container(*name);
      if (checked) co_await report_nested_gits(task.task_id, gits_before, checked->dir, events);
      co_return core::fail("task exceeded its {}-second timeout", *task.timeout_seconds);
    }
    auto pause = std::chrono::duration_cast<Clock::duration>(kWatchInterval);
    if (deadline) pause = std::min(pause, *deadline - now);
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
  }

  unregister_slot(*running_, task.task_id, slot);
  (void)take_container(*running_, task.task_id);  // it ends by itself and "--rm" removes it
  if (!watched) {
    if (checked) co_await report_nested_gits(task.task_id, gits_before, checked->dir, events);
    co_return std::unexpected(std::move(watched.error()));
  }
  {
    // What is left of the group would go on working and hold the output open.
    std::lock_guard lock(slot->mutex);
    if (slot->child) (void)slot->child->kill();
  }
  const auto grace_end = Clock::now() + kOutputGrace;
  auto pause = std::chrono::milliseconds(1);
  while (!output->has_ended() && Clock::now() < grace_end) {
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  // After OpenCode's own lines, so that the notes come last.
  if (checked) co_await report_nested_gits(task.task_id, gits_before, checked->dir, events);
  auto summary = output->snapshot();
  if (!watched->success()) co_return core::fail("OpenCode exited with status {}", watched->text());
  co_return AgentRunOutput{std::move(summary.last_text), summary.session_id.value_or(session_id)};
}

asio::awaitable<core::Result<bool>> OpenCodeAgent::cancel(std::string task_id) const {
  std::shared_ptr<ChildSlot> slot;
  {
    std::lock_guard lock(running_->slots_mutex);
    if (auto node = running_->slots.extract(task_id)) slot = std::move(node.mapped());
  }
  auto container = take_container(*running_, task_id);
  bool stopped = false;
  if (slot) {
    std::lock_guard lock(slot->mutex);
    if (slot->child && slot->child->running()) {
      if (auto killed = slot->child->kill(); !killed) {
        co_return core::fail(core::Error(killed.error().message()).context("could not signal OpenCode"));
      }
      slot->child->set_kill_on_release(false);
    }
    stopped = slot->child.has_value();
  }
  if (container) {
    remove_agent_container(*container);
    stopped = true;
  }
  co_return stopped;
}

void remove_agent_container(const std::string& name) {
  const process::Command command{.program = "docker", .args = {"rm", "-f", name}, .kill_on_release = false};
  if (auto child = process::spawn(command)) child->detach();
}

void stop_all_runs() {
  // Nothing of a task may see its process die and record that as its ending.
  stop_task_runtime();
  std::vector<std::string> containers;
  {
    auto& all = all_running();
    std::lock_guard lock(all.mutex);
    for (const auto& weak : all.agents) {
      auto running = weak.lock();
      if (!running) continue;
      std::lock_guard names(running->containers_mutex);
      for (auto& [task, name] : running->containers) containers.push_back(name);
      running->containers.clear();
    }
  }
  for (const auto& name : containers) remove_agent_container(name);
  process::kill_all_children();
}

}  // namespace kiv::agents
