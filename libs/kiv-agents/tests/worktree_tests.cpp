// Task worktrees over real git in temporary repositories, and the texts they are made of.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kiv-agents/git.hpp"
#include "kiv-agents/worktrees.hpp"
#include "testing/fake_agents.hpp"
#include "testing/git_repos.hpp"

namespace kiv::agents {
namespace {

namespace fs = std::filesystem;
using testing::await_on_loop;
using testing::git_in;

TEST(WorktreeNames, Slugs) {
  const std::pair<std::string, std::string> cases[] = {
      {"Fix Login Page!", "fix-login-page"},
      {"__a__", "__a__"},
      {"--x--", "x"},
      {"a  b", "a--b"},
      {"Ärger", "rger"},
      {"x✓y", "x-y"},
      {"!!!", "agent"},
      {"", "agent"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugify_worktree_name(name), slug) << name;

  const std::string hex = "0f3c9a2e7b5d4c1e9a8b7c6d5e4f3a2b";
  EXPECT_EQ(worktree_branch(hex, std::nullopt), "kiv/agent-" + hex);
  EXPECT_EQ(worktree_branch(hex, std::string()), "kiv/agent-agent") << "an empty name is still a name";
  EXPECT_EQ(worktree_branch(hex, std::string("Big Fix")), "kiv/agent-big-fix");
}

TEST(WorktreeNames, TaskIdsThatNameOneDirectory) {
  for (const char* id : {"t1", " a ", "a\\b", "..a", "C:"}) EXPECT_TRUE(is_single_path_component(id)) << id;
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a/", std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_single_path_component(id)) << id;
  }
}

TEST(GitStatus, PorcelainLines) {
  using Paths = std::vector<std::string>;
  const std::pair<std::string, Paths> cases[] = {
      // A file changed only in the working tree: the blank first column is part of the line.
      {" M src/a.cpp\nM  b.txt\n", {"src/a.cpp", "b.txt"}},
      {"?? new file.txt\r\n", {"new file.txt"}},
      {"R  old.txt -> new.txt\n", {"old.txt -> new.txt"}},
      {"?? \"sp\\303\\251cial\"\n", {"\"sp\\303\\251cial\""}},
      {"?? x\n\n M\n??\nM  y", {"x", "y"}},
      {"ab\xc3\xa9x\n?? z\n", {"z"}},  // the fourth byte ends a character
      {"", {}},
  };
  for (const auto& [output, paths] : cases) EXPECT_EQ(porcelain_paths(output), paths) << output;
}

class Worktrees : public ::testing::Test {
 protected:
  void SetUp() override { testing::make_repo(repo()); }
  fs::path repo() const { return temp_.path() / "repo"; }
  fs::path root() const { return temp_.path() / "home" / "workspaces"; }

  core::Result<TaskWorkspace> create(fs::path workspace, std::string id,
                                     std::optional<std::string> name = std::nullopt) const {
    return await_on_loop(create_task_worktree(std::move(workspace), root(), std::move(id), std::move(name)));
  }
  std::vector<api::WorktreeInfo> listed() const {
    auto found = await_on_loop(list_worktrees(root()));
    EXPECT_TRUE(found) << found.error().joined();
    return found ? *found : std::vector<api::WorktreeInfo>{};
  }
  // Writes an executable script that leaves `marker` behind when it runs.
  std::string marking_script(const std::string& name, const fs::path& marker) const {
    return temp_.script(name, "touch '" + marker.string() + "'\nexit 0");
  }

  testing::TempDir temp_;
};

TEST_F(Worktrees, MadeOnANewBranchFromHead) {
  fs::create_directories(repo() / "sub");
  auto made = create(repo() / "sub", "t1", "Big Fix");
  ASSERT_TRUE(made) << made.error().joined();
  EXPECT_EQ(made->dir, root() / "t1");
  ASSERT_TRUE(made->worktree);
  EXPECT_EQ(made->worktree->repo, repo().string());
  EXPECT_EQ(made->worktree->path, (root() / "t1").string());
  EXPECT_EQ(made->worktree->branch, "kiv/agent-big-fix");
  EXPECT_EQ(git_in(made->dir, {"rev-parse", "--abbrev-ref", "HEAD"}).out, "kiv/agent-big-fix");
  EXPECT_TRUE(fs::exists(made->dir / "README"));

  // The same name again: its branch exists.
  auto again = create(repo(), "t2", "big fix");
  ASSERT_FALSE(again);
  const auto dir = (root() / "t2").string();
  const auto text = again.error().joined();
  EXPECT_TRUE(
      text.starts_with("could not create worktree for task t2: git worktree add -b kiv/agent-big-fix " + dir +
                       " HEAD failed: "))
      << text;
  EXPECT_TRUE(text.ends_with("fatal: a branch named 'kiv/agent-big-fix' already exists")) << text;
  EXPECT_EQ(again.error().chain().size(), 2u);
}

TEST_F(Worktrees, RefusalsAndPlainWorkspaces) {
  const auto outside = temp_.path() / "plain";
  fs::create_directories(outside);
  auto plain = create(outside, "a/b");
  ASSERT_TRUE(plain) << plain.error().joined();
  EXPECT_EQ(plain->dir, outside) << "no repository: the task runs in the workspace itself";
  EXPECT_FALSE(plain->worktree);

  auto missing = create(temp_.path() / "gone", "t1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().joined(), "workspace does not exist: " + (temp_.path() / "gone").string());

  for (const char* id : {"a/b", "..", "/t1"}) {
    auto refused = create(repo(), id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().joined(), std::string("task id is not a single path component: ") + id);
  }
  EXPECT_FALSE(fs::exists(root())) << "nothing was made";
  EXPECT_EQ(testing::branches(repo()), std::vector<std::string>{"main"});

  fs::create_directories(root());
  fs::create_symlink(temp_.path() / "nowhere", root() / "left");
  auto taken = create(repo(), "left");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().joined(), "workspace already exists: " + (root() / "left").string());
}

TEST_F(Worktrees, ListingStaysInsideTheRootInPathOrder) {
  EXPECT_TRUE(listed().empty()) << "no root yet";
  ASSERT_TRUE(create(repo(), "b"));
  ASSERT_TRUE(create(repo(), "a"));
  fs::create_directories(root() / "no-git");
  testing::write_file(root() / "file", "x");
  testing::write_file(root() / "broken" / ".git", "gitdir: /nowhere\n");
  fs::create_directories(root() / "fresh");
  ASSERT_EQ(git_in(root() / "fresh", {"init", "-q"}).code, 0);  // no commit: HEAD names nothing
  // A link to a worktree elsewhere, and one to a worktree of the root: neither is listed.
  const auto away = temp_.path() / "away";
  ASSERT_TRUE(await_on_loop(create_task_worktree(repo(), temp_.path(), "away", std::nullopt)));
  fs::create_symlink(away, root() / "link-out");
  fs::create_symlink(root() / "a", root() / "link-in");

  auto found = listed();
  const std::vector<api::WorktreeInfo> want = {
      {repo().string(), (root() / "a").string(), "kiv/agent-a"},
      {repo().string(), (root() / "b").string(), "kiv/agent-b"},
      {(root() / "fresh").string(), (root() / "fresh").string(), ""},
  };
  ASSERT_EQ(found.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(found[i].repo, want[i].repo) << i;
    EXPECT_EQ(found[i].path, want[i].path) << i;
    EXPECT_EQ(found[i].branch, want[i].branch) << i;
  }
}

TEST_F(Worktrees, RemovalTakesTheBranchAlong) {
  ASSERT_TRUE(create(repo(), "t1"));
  auto found = listed();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(await_on_loop(remove_task_worktree(found[0])));
  EXPECT_FALSE(fs::exists(root() / "t1"));
  EXPECT_EQ(testing::branches(repo()), std::vector<std::string>{"main"});

  api::WorktreeInfo stranger{repo().string(), (temp_.path() / "elsewhere").string(), "main"};
  auto refused = await_on_loop(remove_task_worktree(stranger));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().joined().starts_with("could not remove worktree " + stranger.path +
                                                   ": git worktree remove --force " + stranger.path +
                                                   " failed: fatal: "))
      << refused.error().joined();
  EXPECT_EQ(testing::branches(repo()), std::vector<std::string>{"main"}) << "the branch is left alone";
}

// Settings an agent could have written into a working tree's repository start no program of the
// service's git, while the same settings do start one for a plain git.
TEST_F(Worktrees, AgentWrittenSettingsStartNothing) {
  const auto fsmonitor = temp_.path() / "fsmonitor-ran";
  const auto hook = temp_.path() / "hook-ran";
  ASSERT_TRUE(create(repo(), "t1"));
  ASSERT_EQ(git_in(repo(), {"config", "core.fsmonitor", marking_script("fsmonitor", fsmonitor)}).code, 0);
  marking_script("repo/.git/hooks/reference-transaction", hook);
  testing::write_file(root() / "t1" / "README", "changed\n");

  EXPECT_EQ(await_on_loop(git_status_porcelain(root() / "t1")), std::vector<std::string>{"README"});
  auto found = listed();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(await_on_loop(remove_task_worktree(found[0])));
  EXPECT_FALSE(fs::exists(fsmonitor));
  EXPECT_FALSE(fs::exists(hook));

  git_in(repo(), {"status", "--porcelain"});
  git_in(repo(), {"branch", "scratch"});
  EXPECT_TRUE(fs::exists(fsmonitor)) << "the fixture's fsmonitor runs for a plain git";
  EXPECT_TRUE(fs::exists(hook)) << "the fixture's hook runs for a plain git";
}

TEST(Git, FailuresNameTheArgumentsOnly) {
  testing::TempDir temp;
  const std::vector<std::string> toplevel{"rev-parse", "--show-toplevel"};
  auto outside = await_on_loop(run_git(temp.path(), toplevel, GitPlace::agent_writable));
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().joined().starts_with(
      "git rev-parse --show-toplevel failed: fatal: not a git repository"))
      << outside.error().joined();
  EXPECT_EQ(outside.error().chain().size(), 1u);
  EXPECT_TRUE(await_on_loop(git_status_porcelain(temp.path())).empty());

  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", temp.path().c_str(), 1);
  auto no_git = await_on_loop(run_git(temp.path(), toplevel, GitPlace::owned));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(no_git);
  EXPECT_EQ(no_git.error().joined(),
            "could not run git in " + temp.path().string() + ": No such file or directory");
}

}  // namespace
}  // namespace kiv::agents
