#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kiv-agents/command_lines.hpp"
#include "kiv-agents/settings.hpp"
#include "testing/fake_agents.hpp"

namespace kiv::agents {
namespace {

using Args = std::vector<std::string>;

using testing::ScopedEnv;

TEST(CommandLines, ContainerNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"0f3c9a2e7b5d4c1e9a8b7c6d5e4f3a2b", "kiv-opencode-0f3c9a2e7b5d4c1e9a8b7c6d5e4f3a2b"},
      {"Task_1-x", "kiv-opencode-Task_1-x"},
      {"a b/c", "kiv-opencode-a-b-c"},
      {"--x--", "kiv-opencode-x"},
      {"", "kiv-opencode-kiv-opencode"},
      {"---", "kiv-opencode-kiv-opencode"},
      {"kiv-opencode-kiv-opencode-7", "kiv-opencode-7"},
      {"kiv-opencode-", "kiv-opencode-kiv-opencode"},
      {"tâche✓", "kiv-opencode-t-che"},
  };
  for (const auto& [task, name] : cases) EXPECT_EQ(container_name(task), name) << task;
}

TEST(CommandLines, SessionIdsAreFreshAndWellFormed) {
  auto a = new_session_id();
  ASSERT_EQ(a.size(), 35u);
  EXPECT_TRUE(a.starts_with("ses"));
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 3), std::string::npos) << a;
  EXPECT_NE(a, new_session_id());
}

TEST(CommandLines, OpenCodeRunArguments) {
  EXPECT_EQ(opencode_run_args("ses1", "t1", "do it; rm -rf /", true),
            (Args{"--standalone", "run", "--format", "json", "--session", "ses1", "--title", "kiv-t1",
                  "--auto", "--", "do it; rm -rf /"}));
  EXPECT_EQ(opencode_run_args("ses1", "t1", "--help", false),
            (Args{"--standalone", "run", "--format", "json", "--session", "ses1", "--title", "kiv-t1", "--",
                  "--help"}));
}

TEST(CommandLines, DockerArgumentLists) {
  const EnvPairs env = {{"XDG_CONFIG_HOME", "/r/config"}, {"TMPDIR", "/r/tmp"}};
  const Args opencode = {"--standalone", "run", "--", "go"};
  const Args env_args = {"--env", "XDG_CONFIG_HOME=/r/config", "--env", "TMPDIR=/r/tmp"};
  const Args tail = {"--pull=never", "--entrypoint", "/usr/local/bin/opencode", "kiv-opencode:local"};
  auto mount = [](const std::string& dir) {
    return Args{"--mount", "type=bind,source=" + dir + ",target=" + dir};
  };
  // The installation's own directories, never bin/ or install.json.
  Args own;
  for (const char* dir : {"config", "data", "cache", "state", "tmp"}) {
    auto m = mount(std::string("/r/") + dir);
    own.insert(own.end(), m.begin(), m.end());
  }
  auto join = [](std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  DockerCommand plain{{}, "/r", env, "/usr/local/bin/opencode", "kiv-opencode:local"};
  DockerCommand user = plain;
  user.user = {"--user", "1000:1000"};

  struct Case {
    const char* what;
    Args got;
    Args want;
  };
  const Case cases[] = {
      {"check", docker_auth_args(plain, "kiv-opencode-auth-1"),
       join({{"run", "--rm", "--name", "kiv-opencode-auth-1"},
             own,
             env_args,
             tail,
             {"--standalone", "auth", "list"}})},
      {"check with a user", docker_auth_args(user, "a"),
       join({{"run", "--rm", "--name", "a", "--user", "1000:1000"},
             own,
             env_args,
             tail,
             {"--standalone", "auth", "list"}})},
      {"a worktree: that worktree alone of the root's workspaces",
       docker_run_args(plain, "kiv-opencode-t", "/r/workspaces/t", std::nullopt, opencode),
       join({{"run", "--rm", "--name", "kiv-opencode-t", "--workdir", "/r/workspaces/t"},
             own,
             mount("/r/workspaces/t"),
             env_args,
             tail,
             opencode})},
      {"a workspace in a directory already mounted",
       docker_run_args(plain, "c", "/r/tmp/w", std::nullopt, opencode),
       join({{"run", "--rm", "--name", "c", "--workdir", "/r/tmp/w"}, own, env_args, tail, opencode})},
      {"workspace elsewhere, a user and a network",
       docker_run_args(user, "kiv-opencode-t", "/w", std::string(" bridge"), opencode),
       join({{"run", "--rm", "--name", "kiv-opencode-t", "--user", "1000:1000", "--workdir", "/w"},
             own,
             mount("/w"),
             {"--network", " bridge"},
             env_args,
             tail,
             opencode})},
      {"a sibling whose name starts like a mounted directory",
       docker_run_args(plain, "c", "/r/tmpx", std::nullopt, opencode),
       join({{"run", "--rm", "--name", "c", "--workdir", "/r/tmpx"},
             own,
             mount("/r/tmpx"),
             env_args,
             tail,
             opencode})},
      {"a path with a colon stays whole; one with a comma or a quote is quoted",
       docker_run_args(plain, "c", "/w:1,\"2\"", std::nullopt, opencode),
       join({{"run", "--rm", "--name", "c", "--workdir", "/w:1,\"2\""},
             own,
             Args{"--mount", "type=bind,\"source=/w:1,\"\"2\"\"\",\"target=/w:1,\"\"2\"\"\""},
             env_args,
             tail,
             opencode})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// A container may not be given the installation itself: its program, install.json or the runtime
// choice beside it.
TEST(CommandLines, DockerWorkspacesThatWouldExposeTheInstallation) {
  testing::TempDir temp;
  const auto home = temp.path() / "home";
  const auto root = home / "agents" / "opencode";
  for (const char* dir : {"bin", "config", "workspaces/t"}) std::filesystem::create_directories(root / dir);
  std::filesystem::create_directories(temp.path() / "work");
  std::filesystem::create_symlink(home, temp.path() / "link");
  const std::pair<std::filesystem::path, bool> cases[] = {
      {root, false},
      {home, false},
      {temp.path(), false},
      {root / "bin", false},
      {root / "workspaces", false},
      {temp.path() / "link", false},
      {temp.path() / "link" / "agents", false},
      {root / "workspaces" / "t", true},
      {root / "config", true},
      {temp.path() / "work", true},
      {temp.path() / "missing", true},
  };
  for (const auto& [workspace, allowed] : cases) {
    auto checked = docker_workspace_allowed(root, workspace);
    EXPECT_EQ(checked.has_value(), allowed) << workspace;
    if (!checked) {
      EXPECT_EQ(checked.error().joined(), "workspace " + workspace.string() +
                                              " would give the container the managed OpenCode installation");
    }
  }
}

TEST(Settings, RuntimeChoice) {
  testing::FakeTools fake;
  const auto root = fake.root();
  std::filesystem::create_directories(root);
  struct Case {
    const char* variable;  // nullptr: unset
    const char* beside;    // <home>/agents/runtime, nullptr: absent
    const char* inside;    // <root>/runtime
    api::AgentRuntime want;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, api::AgentRuntime::Local},
      {" Docker ", "local\n", nullptr, api::AgentRuntime::Docker},
      {"podman", "container\n", nullptr, api::AgentRuntime::Docker},
      {"podman", nullptr, nullptr, api::AgentRuntime::Local},
      {nullptr, "banana", "docker", api::AgentRuntime::Local},
      {nullptr, nullptr, "  CONTAINER\t", api::AgentRuntime::Docker},
      {"HOST", "docker", nullptr, api::AgentRuntime::Local},
      {nullptr, "\xff", "docker", api::AgentRuntime::Docker},  // not text: the next file decides
  };
  for (const auto& c : cases) {
    ScopedEnv variable("KIV_AGENT_RUNTIME", c.variable);
    std::filesystem::remove(root.parent_path() / "runtime");
    std::filesystem::remove(root / "runtime");
    if (c.beside) testing::write_file(root.parent_path() / "runtime", c.beside);
    if (c.inside) testing::write_file(root / "runtime", c.inside);
    EXPECT_EQ(load_agent_runtime(root), c.want)
        << (c.variable ? c.variable : "-") << " / " << (c.beside ? c.beside : "-") << " / "
        << (c.inside ? c.inside : "-");
  }
}

TEST(Settings, AutoApproveAndDockerSettingsFromTheEnvironment) {
  const std::pair<const char*, bool> approve[] = {{"TRUE", true},   {"True", true},  {"1", true},
                                                  {" true", false}, {"yes", false},  {"2", false},
                                                  {"", false},      {nullptr, false}};
  for (const auto& [value, on] : approve) {
    ScopedEnv set("KIV_AGENT_AUTO_APPROVE", value);
    EXPECT_EQ(auto_approve_from_env(), on) << (value ? value : "unset");
  }
  {
    ScopedEnv image("KIV_AGENT_DOCKER_IMAGE", nullptr);
    ScopedEnv entrypoint("KIV_AGENT_DOCKER_ENTRYPOINT", nullptr);
    EXPECT_EQ(docker_settings_from_env().image, "kiv-opencode:local");
    EXPECT_EQ(docker_settings_from_env().entrypoint, "/usr/local/bin/opencode");
  }
  {
    ScopedEnv image("KIV_AGENT_DOCKER_IMAGE", "");
    ScopedEnv entrypoint("KIV_AGENT_DOCKER_ENTRYPOINT", " /bin/oc ");
    EXPECT_EQ(docker_settings_from_env().image, "");
    EXPECT_EQ(docker_settings_from_env().entrypoint, " /bin/oc ");
  }

  struct User {
    const char* uid;
    const char* gid;
    Args want;
  };
  const User users[] = {{"1000", nullptr, {}},
                        {"1000", "1000", {"--user", "1000:1000"}},
                        {"1000", "  ", {}},
                        {" 1000", "50 ", {"--user", " 1000:50 "}}};
  for (const auto& u : users) {
    ScopedEnv uid("KIV_AGENT_DOCKER_UID", u.uid);
    ScopedEnv gid("KIV_AGENT_DOCKER_GID", u.gid);
    EXPECT_EQ(docker_user_arg(), u.want);
  }
  const std::pair<const char*, std::optional<std::string>> networks[] = {
      {nullptr, std::nullopt}, {"   ", std::nullopt}, {" host", " host"}, {"none", "none"}};
  for (const auto& [value, want] : networks) {
    ScopedEnv set("KIV_AGENT_DOCKER_NETWORK", value);
    EXPECT_EQ(docker_network(), want);
  }
}

TEST(Settings, ChildEnvironmentAndAbsolutePaths) {
  EXPECT_EQ(opencode_child_env("/h/agents/opencode"),
            (EnvPairs{{"XDG_CONFIG_HOME", "/h/agents/opencode/config"},
                      {"XDG_DATA_HOME", "/h/agents/opencode/data"},
                      {"XDG_CACHE_HOME", "/h/agents/opencode/cache"},
                      {"XDG_STATE_HOME", "/h/agents/opencode/state"},
                      {"TMPDIR", "/h/agents/opencode/tmp"},
                      {"OPENCODE_CONFIG", "/h/agents/opencode/config/opencode.json"},
                      {"OPENCODE_CONFIG_DIR", "/h/agents/opencode/config"}}));
  EXPECT_EQ(absolute_workspace_path("/a/../b").value(), "/a/../b");
  EXPECT_EQ(absolute_workspace_path("rel/./x").value(), std::filesystem::current_path() / "rel/./x");
}

}  // namespace
}  // namespace kiv::agents
