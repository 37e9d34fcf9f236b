#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiv-agents/command_lines.hpp"
#include "kiv-agents/log.hpp"
#include "kiv-agents/opencode_agent.hpp"
#include "kiv-agents/opencode_output.hpp"
#include "testing/fake_agents.hpp"
#include "testing/git_repos.hpp"
#include "testing/log_capture.hpp"

namespace kiv::agents {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The fake tools first on PATH, the Docker settings at their defaults.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The managed root, as an installation leaves it.
    std::filesystem::create_directories(fake_.root());
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (fake_.bin().string() + ":" + old_path_).c_str(), 1);
    for (const char* name :
         {"KIV_AGENT_AUTO_APPROVE", "KIV_AGENT_DOCKER_IMAGE", "KIV_AGENT_DOCKER_ENTRYPOINT",
          "KIV_AGENT_DOCKER_UID", "KIV_AGENT_DOCKER_GID", "KIV_AGENT_DOCKER_NETWORK"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  ManagedInstall install() const {
    return {fake_.root().string(), fake_.opencode().string(), "1.0.0", "abc", "/src", {}};
  }
  std::shared_ptr<OpenCodeAgent> agent(api::AgentRuntime runtime, ProbeLimits limits = ProbeLimits()) const {
    return std::make_shared<OpenCodeAgent>(install(), "local", runtime, limits);
  }
  api::AgentTask task(std::string id, std::string instructions,
                      std::optional<std::uint64_t> timeout = {}) const {
    api::AgentTask t;
    t.task_id = std::move(id);
    t.workspace = fake_.workspace().string();
    t.instructions = std::move(instructions);
    t.timeout_seconds = timeout;
    return t;
  }

  struct RunResult {
    core::Result<AgentRunOutput> output = core::fail("not run");
    std::vector<std::string> progress;
    std::vector<StartedRun> recorded;
  };
  // Runs the task on a loop of its own, collecting its progress events until the channel closes.
  RunResult run(const std::shared_ptr<OpenCodeAgent>& agent, api::AgentTask t) const {
    asio::io_context io;
    RunResult result;
    auto [sender, receiver] = make_task_events(io.get_executor());
    asio::co_spawn(
        io,
        [&, s = std::move(sender)]() mutable -> asio::awaitable<void> {
          RecordRun record = [&](const StartedRun& started) { result.recorded.push_back(started); };
          result.output = co_await agent->run(t, std::move(s), record);
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&, r = std::move(receiver)]() mutable -> asio::awaitable<void> {
          while (auto event = co_await r.recv()) {
            if (auto* p = std::get_if<api::AgentProgress>(&*event)) {
              EXPECT_EQ(p->task_id, t.task_id);
              result.progress.push_back(p->text);
            }
          }
        },
        asio::detached);
    io.run();
    return result;
  }

  // Waits on the loop, in 5 ms steps, until `done` holds.
  template <class Pred>
  static asio::awaitable<void> until(Pred done) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!done()) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  // The container the last docker run of the task was given, and whether its removal was asked for.
  std::string container_of(const std::string& task_id) const {
    const auto base = container_name(task_id);
    std::string name;
    for (const auto& call : fake_.docker_calls()) {
      if (call.size() > 3 && call[0] == "run" && (call[3] == base || call[3].starts_with(base + "-")))
        name = call[3];
    }
    return name;
  }
  bool removed(const std::string& name) const {
    return !name.empty() && testing::eventually([&] {
      auto calls = fake_.docker_calls();
      return std::find(calls.begin(), calls.end(), Args{"rm", "-f", name}) != calls.end();
    });
  }

  testing::FakeTools fake_;
  std::string old_path_;
  RecordRun no_record_;
};

TEST_F(AgentTest, RunOnTheHost) {
  ::setenv("KIV_LOCAL_TOKEN", "service-secret", 1);
  auto opencode = agent(api::AgentRuntime::Local);
  auto done = run(opencode, task("t1", "progress"));
  ::unsetenv("KIV_LOCAL_TOKEN");
  ASSERT_TRUE(done.output) << done.output.error().joined();
  EXPECT_EQ(done.progress, (std::vector<std::string>{"one", "plain two", "three"}));
  EXPECT_EQ(done.output->summary, "three");
  EXPECT_EQ(done.output->session_id, "ses_last") << "the last session id named wins";

  auto args = fake_.opencode_args();
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(Args(args.begin(), args.begin() + 5),
            (Args{"--standalone", "run", "--format", "json", "--session"}));
  EXPECT_EQ(Args(args.begin() + 6, args.end()), (Args{"--title", "kiv-t1", "--", "progress"}));
  EXPECT_EQ(testing::read_file(fake_.state("opencode-cwd")), fake_.workspace().string() + "\n");
  EXPECT_EQ(testing::read_file(fake_.state("opencode-stdin")), "/dev/null\n");
  auto env = testing::read_file(fake_.state("opencode-env"));
  EXPECT_NE(env.find("\nXDG_CONFIG_HOME=" + (fake_.root() / "config").string() + "\n"), std::string::npos);
  EXPECT_NE(env.find("\nOPENCODE_CONFIG=" + (fake_.root() / "config" / "opencode.json").string() + "\n"),
            std::string::npos);
  EXPECT_NE(env.find("\nPATH="), std::string::npos) << "the rest of the environment is inherited";
  EXPECT_EQ(env.find("service-secret"), std::string::npos) << "but not the service's token";
  // What it started was put on record: OpenCode's group, no container.
  ASSERT_EQ(done.recorded.size(), 1u);
  ASSERT_TRUE(done.recorded[0].group);
  EXPECT_GT(done.recorded[0].group->group, 0);
  EXPECT_FALSE(done.recorded[0].container);

  // Nothing printed: an empty summary and the generated session id.
  auto quiet = run(opencode, task("t2", "quiet"));
  ASSERT_TRUE(quiet.output);
  EXPECT_TRUE(quiet.progress.empty());
  EXPECT_EQ(quiet.output->summary, "");
  EXPECT_EQ(quiet.output->session_id, fake_.opencode_args()[5]);
  EXPECT_TRUE(quiet.output->session_id.starts_with("ses"));

  auto failing = run(opencode, task("t3", "exit3"));
  ASSERT_FALSE(failing.output);
  EXPECT_EQ(failing.output.error().joined(), "OpenCode exited with status exit code: 3");
  EXPECT_EQ(failing.progress, (std::vector<std::string>{"failing"}));
}

// A receiver that does not keep up holds OpenCode up on its pipe: no more than the channel's capacity
// waits in memory, and every line arrives in the end, long ones cut with the marker.
TEST_F(AgentTest, AFloodOfLongLinesIsHeldUpNotQueued) {
  auto opencode = agent(api::AgentRuntime::Local);
  asio::io_context io;
  auto [sender, receiver] = make_task_events(io.get_executor());
  const auto done = fake_.state("flood-done");
  auto writer_blocked = [&] {
    auto pid = testing::read_file(fake_.state("flood-writer"));
    if (pid.empty()) return false;
    pid.pop_back();
    return testing::read_file("/proc/" + pid + "/wchan").find("pipe_write") != std::string::npos;
  };
  core::Result<AgentRunOutput> output = core::fail("not run");
  bool held = false;
  std::size_t most = 0, got = 0, cut = 0;
  asio::co_spawn(
      io,
      [&, s = std::move(sender)]() mutable -> asio::awaitable<void> {
        output = co_await opencode->run(task("flood", "flood 1000 100000"), std::move(s), no_record_);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&, r = std::move(receiver)]() mutable -> asio::awaitable<void> {
        // Stalled until the channel is full and OpenCode waits to write, or OpenCode is done.
        co_await until([&] {
          return std::filesystem::exists(done) || (r.queued() >= kTaskEventCapacity && writer_blocked());
        });
        held = !std::filesystem::exists(done);
        most = r.queued();
        while (auto event = co_await r.recv()) {
          const auto& text = std::get<api::AgentProgress>(*event).text;
          ++got;
          if (text.size() <= kMaxProgressText && text.ends_with(kCutMarker)) ++cut;
        }
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(output) << output.error().joined();
  EXPECT_TRUE(held) << "OpenCode wrote everything while nothing was taken";
  EXPECT_LE(most, kTaskEventCapacity);
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(cut, 1000u);
  EXPECT_TRUE(output->summary.ends_with(kCutMarker));
}

TEST_F(AgentTest, RunThatCannotStart) {
  auto opencode = agent(api::AgentRuntime::Local);
  auto missing = task("t", "quiet");
  missing.workspace = (fake_.dir() / "no-such-dir").string();
  auto done = run(opencode, missing);
  ASSERT_FALSE(done.output);
  EXPECT_EQ(done.output.error().chain(),
            (std::vector<std::string>{"could not start OpenCode in " + missing.workspace,
                                      "No such file or directory"}));
}

TEST_F(AgentTest, TimeoutKillsTheWholeGroup) {
  auto opencode = agent(api::AgentRuntime::Local);
  auto start = std::chrono::steady_clock::now();
  auto done = run(opencode, task("slow", "hang", 0));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(done.output);
  EXPECT_EQ(done.output.error().joined(), "task exceeded its 0-second timeout");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(done.progress, (std::vector<std::string>{"working"}));
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(fake_.grandchild()); }))
      << "grandchild left running";

  // A process that ends at once but leaves a grandchild: the run ends, and so does the grandchild.
  auto leftover = run(opencode, task("left", "leftover"));
  ASSERT_TRUE(leftover.output) << leftover.output.error().joined();
  EXPECT_EQ(leftover.output->summary, "done");
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(fake_.grandchild()); }));
}

TEST_F(AgentTest, Cancel) {
  auto opencode = agent(api::AgentRuntime::Local);
  asio::io_context io;
  core::Result<AgentRunOutput> output = core::fail("not run");
  std::vector<core::Result<bool>> cancels;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        output = co_await opencode->run(task("c1", "hang"), TaskEventSender{}, no_record_);
      },
      asio::detached);
  // Right after the start, before the run has looked at its child even once.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { cancels.push_back(co_await opencode->cancel("c1")); },
      asio::detached);
  io.run();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].value(), true);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().joined(), "OpenCode exited with status signal: 9 (SIGKILL)");

  // The run is over: nothing left to stop; a task never seen: the same.
  EXPECT_EQ(testing::await_on_loop(opencode->cancel("c1")).value(), false);
  EXPECT_EQ(testing::await_on_loop(opencode->cancel("unknown")).value(), false);

  // Cancel in the middle of the run, once OpenCode is working.
  io.restart();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        output = co_await opencode->run(task("c2", "hang"), TaskEventSender{}, no_record_);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await until([&] { return fake_.grandchild() > 0; });
        cancels.push_back(co_await opencode->cancel("c2"));
      },
      asio::detached);
  io.run();
  EXPECT_EQ(cancels.back().value(), true);
  EXPECT_FALSE(output);
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(fake_.grandchild()); }));
}

TEST_F(AgentTest, RunInDocker) {
  ::setenv("KIV_AGENT_AUTO_APPROVE", "true", 1);
  ::setenv("KIV_AGENT_DOCKER_NETWORK", "none", 1);
  // A repository reached through a link: the container is given the directory it resolves to, the
  // repository's .git read-only over it.
  const auto repo = fake_.dir() / "repo";
  testing::make_repo(repo);
  std::filesystem::create_directory_symlink(repo, fake_.dir() / "link");
  auto docker = agent(api::AgentRuntime::Docker);
  auto linked = task("d1", "progress");
  linked.workspace = (fake_.dir() / "link").string();
  auto done = run(docker, linked);
  ASSERT_TRUE(done.output) << done.output.error().joined();
  EXPECT_EQ(done.progress, (std::vector<std::string>{"one", "plain two", "three"}));

  auto calls = fake_.docker_calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& args = calls[0];
  ASSERT_GT(args.size(), 4u);
  const auto name = args[3];
  EXPECT_TRUE(name.starts_with("kiv-opencode-d1-")) << name;
  EXPECT_EQ(name.size(), std::string("kiv-opencode-d1-").size() + 12) << name;
  const auto root = fake_.root().string();
  const auto work = std::filesystem::canonical(repo).string();
  Args want = {"run",
               "--rm",
               "--name",
               name,
               "--user",
               std::to_string(::getuid()) + ":" + std::to_string(::getgid()),
               "--cap-drop=ALL",
               "--security-opt=no-new-privileges",
               "--workdir",
               work};
  auto mount = [&](const std::string& dir, const char* more = "") {
    want.push_back("--mount");
    want.push_back("type=bind,source=" + dir + ",target=" + dir + more);
  };
  mount(root + "/config", ",readonly");
  for (const char* dir : {"/data", "/cache", "/state", "/tmp"}) mount(root + dir);
  mount(work);
  mount(work + "/.git", ",readonly");
  want.push_back("--network");
  want.push_back("none");
  for (const auto& [variable, value] : opencode_child_env(root)) {
    want.push_back("--env");
    want.push_back(variable + "=" + value);
  }
  for (const char* a : {"--pull=never", "--entrypoint", "/usr/local/bin/opencode", "kiv-opencode:local",
                        "--standalone", "run", "--format", "json", "--session"}) {
    want.push_back(a);
  }
  ASSERT_EQ(args.size(), want.size() + 6);
  EXPECT_EQ(Args(args.begin(), args.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(Args(args.end() - 5, args.end()), (Args{"--title", "kiv-d1", "--auto", "--", "progress"}));
  // The fake container got the isolated environment and worked in the workspace.
  EXPECT_NE(testing::read_file(fake_.state("opencode-env")).find("TMPDIR=" + root + "/tmp\n"),
            std::string::npos);
  EXPECT_EQ(testing::read_file(fake_.state("opencode-cwd")), work + "\n");
  ASSERT_EQ(done.recorded.size(), 1u);
  EXPECT_EQ(done.recorded[0].container, name);

  // Each run of a task has a container name of its own.
  ASSERT_TRUE(run(docker, linked).output);
  calls = fake_.docker_calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_GT(calls[1].size(), 4u);
  EXPECT_TRUE(calls[1][3].starts_with("kiv-opencode-d1-")) << calls[1][3];
  EXPECT_NE(calls[1][3], name);

  // A workspace that holds the installation is not mounted: nothing starts.
  auto home = task("d2", "progress");
  home.workspace = fake_.root().parent_path().string();
  std::filesystem::create_directories(fake_.root());
  auto refused = run(docker, home);
  ASSERT_FALSE(refused.output);
  EXPECT_EQ(refused.output.error().joined(),
            "workspace " + home.workspace + " would give the container the managed OpenCode installation");
  EXPECT_EQ(fake_.docker_calls().size(), 2u);
}

TEST_F(AgentTest, CancelAndTimeoutInDockerRemoveTheContainer) {
  auto docker = agent(api::AgentRuntime::Docker);
  asio::io_context io;
  core::Result<bool> cancelled = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        (void)co_await docker->run(task("dc", "hang"), TaskEventSender{}, no_record_);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await until([&] { return fake_.grandchild() > 0; });
        cancelled = co_await docker->cancel("dc");
      },
      asio::detached);
  io.run();
  EXPECT_EQ(cancelled.value(), true);
  EXPECT_TRUE(removed(container_of("dc")));
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(fake_.grandchild()); }));

  auto timed_out = run(docker, task("dt", "hang", 1));
  EXPECT_EQ(timed_out.output.error().joined(), "task exceeded its 1-second timeout");
  EXPECT_TRUE(removed(container_of("dt")));
}

TEST_F(AgentTest, StopAllRunsLeavesNoOpenCode) {
  auto host = agent(api::AgentRuntime::Local);
  auto docker = agent(api::AgentRuntime::Docker);
  asio::io_context io;
  int ended = 0;
  std::vector<pid_t> grandchildren;
  for (auto [runner, id] : {std::pair{host, "h"}, std::pair{docker, "d"}}) {
    asio::co_spawn(
        io,
        [&, runner, id]() -> asio::awaitable<void> {
          (void)co_await runner->run(task(id, "hang"), TaskEventSender{}, no_record_);
          ++ended;
        },
        asio::detached);
  }
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Both started: each wrote its grandchild's pid (the second one overwrites the file).
        co_await until([&] {
          return testing::read_records(fake_.state("opencode-args")).size() >= 2 && fake_.grandchild() > 0;
        });
        asio::steady_timer settle(io, 50ms);
        co_await settle.async_wait(asio::use_awaitable);
        grandchildren.push_back(fake_.grandchild());
        stop_all_runs();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(ended, 2);
  for (pid_t pid : grandchildren) EXPECT_FALSE(testing::alive(pid));
  EXPECT_TRUE(removed(container_of("d")));
}

TEST_F(AgentTest, AvailabilityAndLogin) {
  auto host = agent(api::AgentRuntime::Local);
  auto info = testing::await_on_loop(host->info());
  EXPECT_EQ(
      json::to_text(info),
      R"({"agent_id":"opencode","device_id":"local","agent_type":"opencode","available":true,"authenticated":false,"runtime":"local"})");

  struct Case {
    const char* what;
    std::string out, err;
    int status;
    bool login;
  };
  const Case cases[] = {
      {"a provider", "anthropic oauth\n", "", 0, true},
      {"no credentials", "No credentials found\n", "", 0, false},
      {"a marker on standard error", "providers:\n", "Not logged in", 0, false},
      {"nothing", "", "", 0, false},
      {"a failing listing", "anthropic oauth\n", "", 1, false},
  };
  for (auto runtime : {api::AgentRuntime::Local, api::AgentRuntime::Docker}) {
    // Each case asks anew.
    auto opencode = agent(runtime, ProbeLimits{.answer_kept = 0ms});
    for (const auto& c : cases) {
      fake_.auth(c.out, c.err, c.status);
      auto checked = testing::await_on_loop(opencode->check_auth());
      ASSERT_TRUE(checked) << c.what;
      EXPECT_TRUE(checked->available) << c.what;
      EXPECT_EQ(checked->authenticated, c.login) << c.what;
      EXPECT_EQ(checked->runtime, runtime);
    }
  }
  EXPECT_EQ(fake_.opencode_args(), (Args{"--standalone", "auth", "list"}));
  auto calls = fake_.docker_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().back(), "list");
  EXPECT_EQ(calls.front(), Args{"info"});

  // A listing that never ends is cut off with its whole group.
  fake_.auth_hangs();
  auto impatient = agent(api::AgentRuntime::Local, ProbeLimits{.auth_check = 300ms});
  auto start = std::chrono::steady_clock::now();
  auto hung = testing::await_on_loop(impatient->check_auth());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->available);
  EXPECT_FALSE(hung->authenticated);
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(fake_.grandchild()); }));
}

// The docker client cut off at the limit leaves its container behind; the check removes it by name.
TEST_F(AgentTest, LoginCheckInDockerThatHangsRemovesItsContainer) {
  fake_.auth_hangs();
  auto docker = agent(api::AgentRuntime::Docker, ProbeLimits{.auth_check = 300ms, .answer_kept = 0ms});
  auto hung = testing::await_on_loop(docker->check_auth());
  ASSERT_TRUE(hung);
  EXPECT_FALSE(hung->authenticated);
  auto calls = fake_.docker_calls();
  ASSERT_GE(calls.size(), 2u);
  const auto& run = calls[1];
  ASSERT_GE(run.size(), 4u);
  EXPECT_EQ(Args(run.begin(), run.begin() + 3), (Args{"run", "--rm", "--name"}));
  const auto name = run[3];
  EXPECT_TRUE(name.starts_with("kiv-opencode-auth-")) << name;
  EXPECT_TRUE(testing::eventually([&] {
    calls = fake_.docker_calls();
    return std::find(calls.begin(), calls.end(), Args{"rm", "-f", name}) != calls.end();
  }));

  // Each check has a container of its own.
  std::filesystem::remove(fake_.state("auth-hang"));
  fake_.auth("anthropic oauth\n");
  ASSERT_TRUE(testing::await_on_loop(docker->check_auth()).value().authenticated);
  std::vector<std::string> names;
  for (const auto& call : fake_.docker_calls()) {
    if (call.size() > 3 && call[0] == "run") names.push_back(call[3]);
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
}

TEST_F(AgentTest, UnavailableAgentsStartNothing) {
  // Docker without a working engine.
  fake_.docker_info_status(1);
  auto docker = agent(api::AgentRuntime::Docker);
  auto checked = testing::await_on_loop(docker->check_auth());
  ASSERT_TRUE(checked);
  EXPECT_FALSE(checked->available);
  EXPECT_FALSE(checked->authenticated);
  EXPECT_EQ(fake_.docker_calls(), (std::vector<Args>{{"info"}}));

  // The program file gone, or a directory in its place.
  for (auto binary : {fake_.dir() / "gone", fake_.dir()}) {
    auto moved = install();
    moved.binary = binary.string();
    OpenCodeAgent host(moved, "local", api::AgentRuntime::Local);
    auto info = testing::await_on_loop(host.check_auth());
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->available);
  }
  EXPECT_FALSE(fake_.opencode_started());
}

// Callers at once share one check, its answer is given again for a while, and an agent made anew
// (as a reload makes it) asks again.
TEST_F(AgentTest, LoginChecksAreSharedAndKept) {
  fake_.auth("anthropic oauth\n");
  auto opencode = agent(api::AgentRuntime::Local);
  asio::io_context io;
  std::vector<core::Result<api::AgentInfo>> answers;
  for (int i = 0; i < 10; ++i) {
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { answers.push_back(co_await opencode->check_auth()); },
        asio::detached);
  }
  io.run();
  for (int i = 0; i < 10; ++i) answers.push_back(testing::await_on_loop(opencode->check_auth()));
  ASSERT_EQ(answers.size(), 20u);
  for (const auto& answer : answers) EXPECT_TRUE(answer && answer->authenticated);
  EXPECT_EQ(testing::read_records(fake_.state("opencode-args")).size(), 1u);

  fake_.auth("No credentials found\n");
  EXPECT_TRUE(testing::await_on_loop(opencode->check_auth()).value().authenticated) << "kept";
  EXPECT_FALSE(testing::await_on_loop(agent(api::AgentRuntime::Local)->check_auth()).value().authenticated);
  EXPECT_EQ(testing::read_records(fake_.state("opencode-args")).size(), 2u);
}

// Docker that does not answer holds up no caller past the wait: the answer comes while `docker info`
// still runs, and the check's own answer, once it is cut off, serves the calls after it.
TEST_F(AgentTest, ADockerThatHangsIsNotWaitedFor) {
  fake_.auth("anthropic oauth\n");
  fake_.docker_info_hangs();
  auto docker = agent(api::AgentRuntime::Docker, ProbeLimits{.docker_info = 1s, .answer_wait = 100ms});
  asio::io_context io;
  std::optional<core::Result<api::AgentInfo>> first;
  bool info_still_running = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        first = co_await docker->check_auth();
        info_still_running = testing::alive(fake_.grandchild());
      },
      asio::detached);
  io.run();  // on to the check's end
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE((*first)->available);
  EXPECT_TRUE(info_still_running) << "the answer waited for docker info";
  EXPECT_TRUE(testing::eventually([&] { return !testing::alive(fake_.grandchild()); }));

  std::filesystem::remove(fake_.state("docker-info-hang"));
  auto kept = testing::await_on_loop(docker->check_auth());
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->available);
  EXPECT_EQ(fake_.docker_calls(), (std::vector<Args>{{"info"}})) << "nothing started anew";
}

// A .git the agent writes inside its workspace is its own repository to git on the host: each new
// one is reported after the run's own output; one that was there before is not.
TEST_F(AgentTest, NestedGitsWrittenInDockerAreReported) {
  std::filesystem::create_directories(fake_.workspace() / "old" / ".git");
  auto docker = agent(api::AgentRuntime::Docker);
  auto done = run(docker, task("n1", "nest"));
  ASSERT_TRUE(done.output) << done.output.error().joined();
  const std::string why = ": git on the host, run in that directory, would take its settings and hooks";
  EXPECT_EQ(done.progress, (std::vector<std::string>{"nested", "the agent wrote deep/x/.git" + why,
                                                     "the agent wrote sub/.git" + why}));

  // The workspace, a plain folder, has an empty .git bound read-only over it; one made at its top all
  // the same (this docker binds nothing) is reported like those further down.
  const auto calls = fake_.docker_calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string bind = "type=bind,source=" + fake_.root().string() +
                           "/empty-git,target=" + std::filesystem::canonical(fake_.workspace()).string() +
                           "/.git,readonly";
  EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), bind), calls[0].end()) << bind;
  auto topped = run(docker, task("n2", "top"));
  ASSERT_TRUE(topped.output) << topped.output.error().joined();
  EXPECT_EQ(topped.progress, (std::vector<std::string>{"topped", "the agent wrote .git" + why}));
}

// A flood on standard error is logged up to its bounds, each line cut, with a note of what was left out.
TEST_F(AgentTest, StandardErrorIsLoggedWithinBounds) {
  testing::LogCapture log(kLogTarget);
  auto done = run(agent(api::AgentRuntime::Local), task("e1", "errors 1000 10000"));
  ASSERT_TRUE(done.output) << done.output.error().joined();
  ASSERT_TRUE(
      testing::eventually([&] { return log.text().find("stderr lines not logged=") != std::string::npos; }));
  const auto text = log.text();
  std::size_t lines = 0, cut = 0;
  for (std::size_t at = text.find("opencode_stderr="); at != std::string::npos;
       at = text.find("opencode_stderr=", at + 1)) {
    ++lines;
    auto end = text.find('\n', at);
    if (text.substr(at, end - at).ends_with(std::string(kCutMarker) + "\"")) ++cut;
  }
  EXPECT_EQ(lines, kMaxStderrLines);
  EXPECT_EQ(cut, kMaxStderrLines);
  EXPECT_NE(text.find(R"(task_id="e1" stderr lines not logged=800)"), std::string::npos)
      << text.substr(0, 500);
  EXPECT_LT(text.size(), kMaxStderrLines * (kMaxStderrLine + 200) + 2000);
}

}  // namespace
}  // namespace kiv::agents
