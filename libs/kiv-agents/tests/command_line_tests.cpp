/*
 * Checks how an OpenCode run becomes a command line, directly or through Docker, and how the
 * settings behind it are read from environment variables and small files. The command-line tests
 * compare whole argument vectors, so a changed order or two merged arguments fail just as a
 * missing one does. The workspace test builds a real directory tree, has a path checked, then
 * alters the tree and expects a second check to notice. The settings tests put values into the
 * process environment through scoped guards, which have to outlive the call they are meant to
 * influence.
 */
#include <gtest/gtest.h>
#include <unistd.h>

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
  // Characters a name cannot hold become dashes and dashes at the ends are dropped, so "a b/c"
  // gives a-b-c, and the bytes of one accented letter give a single dash. An id with nothing left
  // falls back to "kiv-opencode", which then still gets the prefix. Prefixes already present are
  // not piled up: two of them before "7" come out as one.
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
  // 35 is the three letters "ses" plus 32 hex digits. The assertion stops the test here on a wrong
  // length, before the digits are looked at.
  ASSERT_EQ(a.size(), 35u);
  EXPECT_TRUE(a.starts_with("ses"));
  // The search starts at index 3 because the "s" of the prefix is not a hex digit and would be
  // reported itself.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 3), std::string::npos) << a;
  EXPECT_NE(a, new_session_id());
}

TEST(CommandLines, OpenCodeRunArguments) {
  // The prompt stays one argument, semicolon and spaces included, since the list is not a shell
  // line. The approval flag has to come before "--", as whatever follows that marker is no longer
  // read as an option.
  EXPECT_EQ(opencode_run_args("ses1", "t1", "do it; rm -rf /", true),
            (Args{"--standalone", "run", "--format", "json", "--session", "ses1", "--title", "kiv-t1",
                  "--auto", "--", "do it; rm -rf /"}));
  // A prompt that looks like an option is why "--" is there: without it "--help" would be parsed
  // as a flag instead of being passed on as text.
  EXPECT_EQ(opencode_run_args("ses1", "t1", "--help", false),
            (Args{"--standalone", "run", "--format", "json", "--session", "ses1", "--title", "kiv-t1", "--",
                  "--help"}));
}

TEST(CommandLines, RunContainerNamesAreUniqueToTheRun) {
  const auto a = run_container_name("t1"), b = run_container_name("t1");
  EXPECT_NE(a, b);
  for (const auto& name : {a, b}) {
    EXPECT_TRUE(name.starts_with("kiv-opencode-t1-")) << name;
    // The run's name is the task's container name, a dash and 12 hex digits that differ from call
    // to call.
    EXPECT_EQ(name.size(), std::string("kiv-opencode-t1-").size() + 12) << name;
    // Index 16 is the length of "kiv-opencode-t1-", so only the suffix is searched.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 16), std::string::npos) << name;
  }
  // Two ids that differ only where a name cannot still get two names.
  EXPECT_EQ(container_name("a b"), container_name("a/b"));
  // Both ids reduce to kiv-opencode-a-b, so the suffix alone keeps these two apart.
  EXPECT_NE(run_container_name("a b"), run_container_name("a/b"));
}

TEST(CommandLines, DockerArgumentLists) {
  const EnvPairs env = {{"XDG_CONFIG_HOME", "/r/config"}, {"TMPDIR", "/r/tmp"}};
  const Args opencode = {"--standalone", "run", "--", "go"};
  const Args env_args = {"--env", "XDG_CONFIG_HOME=/r/config", "--env", "TMPDIR=/r/tmp"};
  // Docker takes its own options before the image and hands everything after the image to the
  // entrypoint, so the image must close this list. With --pull=never a missing image is an error
  // rather than a download.
  const Args tail = {"--pull=never", "--entrypoint", "/usr/local/bin/opencode", "kiv-opencode:local"};
  const Args limits = {"--cap-drop=ALL", "--security-opt=no-new-privileges"};
  // Source and target are the same path, so a path in the environment or in --workdir means the
  // same directory inside the container as on the host. The helper only concatenates and adds no
  // quoting, which is why the comma case below spells out its arguments by hand.
  auto mount = [](const std::string& dir, const std::string& more = "") {
    return Args{"--mount", "type=bind,source=" + dir + ",target=" + dir + more};
  };
  // The installation's own directories, never bin/ or install.json; config/ read-only for a task.
  Args own, own_for_task;
  for (const char* dir : {"config", "data", "cache", "state", "tmp"}) {
    auto m = mount(std::string("/r/") + dir);
    own.insert(own.end(), m.begin(), m.end());
    // The comparison goes through std::string because dir is a pointer, and comparing it with a
    // literal would compare addresses, not text.
    auto t = mount(std::string("/r/") + dir, dir == std::string("config") ? ",readonly" : "");
    own_for_task.insert(own_for_task.end(), t.begin(), t.end());
  }
  auto join = [](std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A workspace with a .git of its own, or one given the installation's empty directory.
  auto at = [](const char* dir, bool git = false) {
    return DockerWorkspace{dir, git ? std::filesystem::path(dir) / ".git" : "/r/empty-git", 1, 2};
  };
  // The target is the workspace's .git although the source lies elsewhere, so a lookup of .git
  // inside the container finds an empty directory that it cannot write to.
  auto empty_git = [](const std::string& dir) {
    return Args{"--mount", "type=bind,source=/r/empty-git,target=" + dir + "/.git,readonly"};
  };
  DockerCommand docker{{"--user", "1000:1000"}, "/r", env, "/usr/local/bin/opencode", "kiv-opencode:local"};
  const Args user = {"--user", "1000:1000"};

  struct Case {
    const char* what;
    Args got;
    Args want;
  };
  // The auth check gets config/ writable, while the task runs get it read-only. A workspace under
  // a directory that is already mounted, such as /r/tmp/w under /r/tmp, gets no mount of its own;
  // /r/tmpx does, so the match must be on whole path components and not on a string prefix. In the
  // last case --mount is read as comma-separated fields: a field holding a comma or quote is
  // wrapped in quotes and its inner quotes are doubled, so "2" becomes ""2"", while type=bind and
  // readonly stay bare.
  const Case cases[] = {
      {"check", docker_auth_args(docker, "kiv-opencode-auth-1"),
       join({{"run", "--rm", "--name", "kiv-opencode-auth-1"},
             user,
             limits,
             own,
             env_args,
             tail,
             {"--standalone", "auth", "list"}})},
      {"a worktree: that worktree alone of the root's workspaces, its .git file read-only",
       docker_run_args(docker, "kiv-opencode-t", at("/r/workspaces/t", true), std::nullopt, opencode),
       join({{"run", "--rm", "--name", "kiv-opencode-t"},
             user,
             limits,
             {"--workdir", "/r/workspaces/t"},
             own_for_task,
             mount("/r/workspaces/t"),
             mount("/r/workspaces/t/.git", ",readonly"),
             env_args,
             tail,
             opencode})},
      {"a workspace in a directory already mounted, without a .git: the empty one read-only over it",
       docker_run_args(docker, "c", at("/r/tmp/w"), std::nullopt, opencode),
       join({{"run", "--rm", "--name", "c"},
             user,
             limits,
             {"--workdir", "/r/tmp/w"},
             own_for_task,
             empty_git("/r/tmp/w"),
             env_args,
             tail,
             opencode})},
      {"a repository elsewhere, and a network",
       docker_run_args(docker, "kiv-opencode-t", at("/w", true), std::string(" bridge"), opencode),
       join({{"run", "--rm", "--name", "kiv-opencode-t"},
             user,
             limits,
             {"--workdir", "/w"},
             own_for_task,
             mount("/w"),
             mount("/w/.git", ",readonly"),
             {"--network", " bridge"},
             env_args,
             tail,
             opencode})},
      {"a sibling whose name starts like a mounted directory",
       docker_run_args(docker, "c", at("/r/tmpx"), std::nullopt, opencode),
       join({{"run", "--rm", "--name", "c"},
             user,
             limits,
             {"--workdir", "/r/tmpx"},
             own_for_task,
             mount("/r/tmpx"),
             empty_git("/r/tmpx"),
             env_args,
             tail,
             opencode})},
      {"a path with a colon stays whole; one with a comma or a quote is quoted",
       docker_run_args(docker, "c", at("/w:1,\"2\""), std::nullopt, opencode),
       join({{"run", "--rm", "--name", "c"},
             user,
             limits,
             {"--workdir", "/w:1,\"2\""},
             own_for_task,
             Args{"--mount", "type=bind,\"source=/w:1,\"\"2\"\"\",\"target=/w:1,\"\"2\"\"\""},
             Args{"--mount", "type=bind,source=/r/empty-git,\"target=/w:1,\"\"2\"\"/.git\",readonly"},
             env_args,
             tail,
             opencode})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// A container may not be given the installation itself (its program, install.json or the runtime
// choice beside it) nor its config/, which the host's OpenCode reads; the workspace is given as it
// resolves, and a .git that is a link is refused. A workspace without a .git of its own (a plain folder,
// a subdirectory of a repository) is given the installation's empty directory, made once and kept empty.
TEST(CommandLines, DockerWorkspaces) {
  testing::TempDir temp;
  // Results are compared as resolved paths, so the base is resolved first; a temporary directory
  // reached through a link would otherwise never match.
  const auto base = std::filesystem::canonical(temp.path());
  const auto home = base / "home";
  const auto root = home / "agents" / "opencode";
  for (const char* dir : {"bin", "config/sub", "data", "workspaces/t"})
    std::filesystem::create_directories(root / dir);
  std::filesystem::create_directories(base / "work");
  std::filesystem::create_directories(base / "repo" / ".git");
  std::filesystem::create_directories(base / "repo" / "sub");
  std::filesystem::create_directories(base / "linked-git");
  std::filesystem::create_directory_symlink(base / "repo" / ".git", base / "linked-git" / ".git");
  // Here .git is a plain file pointing elsewhere, as in a git worktree. It must be accepted as the
  // workspace's own .git, unlike the symbolic link above.
  testing::write_file(root / "workspaces" / "t" / ".git", "gitdir: /elsewhere\n");
  std::filesystem::create_symlink(home, base / "link");
  std::filesystem::create_symlink(base / "work", base / "to-work");
  // The message names the path as the caller gave it, even when it is a link such as base/link
  // that only resolves to the installation.
  const auto exposes = [](const std::filesystem::path& w) {
    return "workspace " + w.string() + " would give the container the managed OpenCode installation";
  };
  const auto empty = root / "empty-git";
  struct Case {
    std::filesystem::path workspace;
    std::string refused;  // empty: allowed
    std::filesystem::path dir = {};
    std::filesystem::path git = {};
  };
  // Parents of the root are refused as well as the root, since mounting them would bring it along.
  // Inside the root, data and a single directory under workspaces are allowed, but workspaces as a
  // whole is not. The empty-git row stands last, when earlier rows such as data have already had
  // that directory made.
  const Case cases[] = {
      {root, exposes(root)},
      {home, exposes(home)},
      {base, exposes(base)},
      {root / "bin", exposes(root / "bin")},
      {root / "workspaces", exposes(root / "workspaces")},
      {root / "config", exposes(root / "config")},
      {root / "config" / "sub", exposes(root / "config" / "sub")},
      {base / "link", exposes(base / "link")},
      {base / "link" / "agents", exposes(base / "link" / "agents")},
      {base / "missing", "workspace does not exist: " + (base / "missing").string()},
      {base / "linked-git", "workspace " + (base / "linked-git").string() +
                                " has a .git that is a symbolic link; run the task in a worktree"},
      {root / "workspaces" / "t", "", root / "workspaces" / "t", root / "workspaces" / "t" / ".git"},
      {root / "data", "", root / "data", empty},
      {base / "to-work", "", base / "work", empty},
      {base / "work" / ".." / "repo", "", base / "repo", base / "repo" / ".git"},
      {base / "repo" / "sub", "", base / "repo" / "sub", empty},
      {root / "empty-git", exposes(root / "empty-git")},
  };
  for (const auto& c : cases) {
    auto checked = docker_workspace(root, c.workspace);
    if (c.refused.empty()) {
      // A fatal assertion is needed, because the lines after it dereference the result.
      ASSERT_TRUE(checked) << c.workspace << ": " << checked.error().joined();
      EXPECT_EQ(checked->dir, c.dir) << c.workspace;
      EXPECT_EQ(checked->git, c.git) << c.workspace;
      // The recheck takes the path as first given, not the resolved one, so that a link is
      // followed again.
      EXPECT_TRUE(docker_workspace_unchanged(*checked, c.workspace)) << c.workspace;
    } else {
      ASSERT_FALSE(checked) << c.workspace;
      EXPECT_EQ(checked.error().joined(), c.refused);
    }
  }

  EXPECT_TRUE(std::filesystem::is_empty(empty));
  // Read and execute for owner, group and others, that is mode 0555. The mask leaves the set-id
  // and sticky bits out of the comparison.
  EXPECT_EQ(std::filesystem::status(empty).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  // One that holds something, or is a link, is refused.
  std::filesystem::permissions(empty, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  // Creating a file here needs the owner's write bit added just above, as the directory is left
  // without one.
  testing::write_file(empty / "config", "[core]\n");
  EXPECT_EQ(docker_workspace(root, base / "work").error().joined(),
            empty.string() + " is not an empty directory");
  std::filesystem::remove_all(empty);
  // The link's target is itself an empty directory, so the refusal comes from its being a link and
  // not from its contents.
  std::filesystem::create_directory_symlink(base / "work", empty);
  EXPECT_EQ(docker_workspace(root, base / "work").error().joined(),
            empty.string() + " is not an empty directory");
  // This removes the link and not its target, leaving the name free for the calls below to make a
  // real directory again.
  std::filesystem::remove(empty);

  // Between the check and the container's start the link is turned elsewhere, or the directory
  // replaced: refused.
  auto checked = docker_workspace(root, base / "to-work").value();
  std::filesystem::remove(base / "to-work");
  std::filesystem::create_directory_symlink(base / "repo", base / "to-work");
  EXPECT_EQ(docker_workspace_unchanged(checked, base / "to-work").error().joined(),
            "workspace " + (base / "to-work").string() + " changed after it was checked");
  checked = docker_workspace(root, base / "work").value();
  // Renaming instead of deleting keeps the old directory in existence, so the new one cannot be
  // given the same inode number.
  std::filesystem::rename(base / "work", base / "old-work");
  std::filesystem::create_directories(base / "work");
  // The path resolves to the same text as before, so comparing paths alone would miss the
  // replacement.
  EXPECT_FALSE(docker_workspace_unchanged(checked, base / "work"));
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
  // The variable is asked first, then the file beside the root, then the one inside it. Case and
  // surrounding blanks are ignored, and "container" means Docker. An unknown word is treated
  // differently by source: "podman" in the variable passes the choice on to the files, but
  // "banana" in the first file ends the search with Local, although the second file says docker.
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
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the setting is read.
    ScopedEnv variable("KIV_AGENT_RUNTIME", c.variable);
    // All cases share one root, so files left by the previous case must go first. Removing a file
    // that is absent is not an error.
    std::filesystem::remove(root.parent_path() / "runtime");
    std::filesystem::remove(root / "runtime");
    if (c.beside) testing::write_file(root.parent_path() / "runtime", c.beside);
    if (c.inside) testing::write_file(root / "runtime", c.inside);
    // The null checks in the message matter, because streaming a null character pointer is
    // undefined.
    EXPECT_EQ(load_agent_runtime(root), c.want)
        << (c.variable ? c.variable : "-") << " / " << (c.beside ? c.beside : "-") << " / "
        << (c.inside ? c.inside : "-");
  }
}

TEST(Settings, AutoApproveAndDockerSettingsFromTheEnvironment) {
  // Letter case is ignored but blanks are not trimmed, so " true" leaves approval off, unlike the
  // runtime choice above, which accepts " Docker ".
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
    // A variable that is set but empty counts as a value and does not bring back the default, and
    // blanks are kept as they are.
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
  // Without both settings, the service's own user and group.
  const Args own = {"--user", std::to_string(::getuid()) + ":" + std::to_string(::getgid())};
  // Both ids must be non-blank, otherwise the pair falls back as a whole; a uid is not combined
  // with the service's own group. Blanks are only looked at for that decision: " 1000" and "50 "
  // are joined untouched into " 1000:50 ".
  const User users[] = {{nullptr, nullptr, own},
                        {"1000", nullptr, own},
                        {"1000", "1000", {"--user", "1000:1000"}},
                        {"1000", "  ", own},
                        {" 1000", "50 ", {"--user", " 1000:50 "}}};
  for (const auto& u : users) {
    ScopedEnv uid("KIV_AGENT_DOCKER_UID", u.uid);
    ScopedEnv gid("KIV_AGENT_DOCKER_GID", u.gid);
    EXPECT_EQ(docker_user_arg(), u.want);
  }
  // A blank value counts as unset, so no network is chosen, while " host" keeps its leading space.
  const std::pair<const char*, std::optional<std::string>> networks[] = {
      {nullptr, std::nullopt}, {"   ", std::nullopt}, {" host", " host"}, {"none", "none"}};
  for (const auto& [value, want] : networks) {
    ScopedEnv set("KIV_AGENT_DOCKER_NETWORK", value);
    EXPECT_EQ(docker_network(), want);
  }
}

TEST(Settings, ChildEnvironmentAndAbsolutePaths) {
  // The first five values are the directories that the Docker task runs mount, at the same paths,
  // so this environment fits a local child and a container alike.
  EXPECT_EQ(opencode_child_env("/h/agents/opencode"),
            (EnvPairs{{"XDG_CONFIG_HOME", "/h/agents/opencode/config"},
                      {"XDG_DATA_HOME", "/h/agents/opencode/data"},
                      {"XDG_CACHE_HOME", "/h/agents/opencode/cache"},
                      {"XDG_STATE_HOME", "/h/agents/opencode/state"},
                      {"TMPDIR", "/h/agents/opencode/tmp"},
                      {"OPENCODE_CONFIG", "/h/agents/opencode/config/opencode.json"},
                      {"OPENCODE_CONFIG_DIR", "/h/agents/opencode/config"}}));
  // The path is made absolute without being resolved: ".." stays, and /a need not exist. Dropping
  // "a/.." as text could name another directory if a were a link; docker_workspace is where links
  // are followed.
  EXPECT_EQ(absolute_workspace_path("/a/../b").value(), "/a/../b");
  // Paths compare element by element, so this also requires the "." to be kept; rel/x would not be
  // equal.
  EXPECT_EQ(absolute_workspace_path("rel/./x").value(), std::filesystem::current_path() / "rel/./x");
}

}  // namespace
}  // namespace kiv::agents
