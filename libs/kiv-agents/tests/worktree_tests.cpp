// Task worktrees over real git in temporary repositories, and the texts they are made of.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      // A file changed only in the working tree: the blank first column is part of the line.
      {" M src/a.cpp", "src/a.cpp"},
      {"M  b.txt", "b.txt"},
      {"?? new file.txt", "new file.txt"},
      {"R  old.txt -> new.txt", "old.txt -> new.txt"},
      {"?? \"sp\\303\\251cial\"", "\"sp\\303\\251cial\""},
      {"?? x", "x"},
      {"", std::nullopt},
      {" M", std::nullopt},
      {"?? ", std::nullopt},
      {"ab\xc3\xa9x", std::nullopt},  // the fourth byte ends a character
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(porcelain_path(line), path) << line;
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
  EXPECT_EQ(testing::read_file(made->dir / "README"), "kiv\n");
  EXPECT_EQ(git_in(made->dir, {"status", "--porcelain"}).out, "") << "checked out, with its index";
  EXPECT_TRUE(await_on_loop(git_status_porcelain(made->dir)).paths.empty());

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

// Only the branch recorded when kiv made the worktree goes, and only when it is one of kiv's.
TEST_F(Worktrees, RemovalDeletesOnlyTheRecordedBranchOfKiv) {
  using Branches = std::vector<std::string>;
  struct Case {
    const char* what;
    const char* switch_to;  // a branch checked out in the worktree after it was made, if any
    bool recorded;
    const char* recorded_branch;  // in place of the one made, when given
    Branches left;
  };
  const Case cases[] = {
      {"as made", nullptr, true, nullptr, {"main"}},
      {"a user's branch checked out", "release-1.2", true, nullptr, {"main", "release-1.2"}},
      {"no record", nullptr, false, nullptr, {"kiv/agent-t1", "main"}},
      {"a record naming another branch", nullptr, true, "main", {"kiv/agent-t1", "main"}},
  };
  for (const auto& c : cases) {
    auto made = create(repo(), "t1");
    ASSERT_TRUE(made && made->worktree) << c.what;
    if (c.switch_to) ASSERT_EQ(git_in(made->dir, {"checkout", "-q", "-b", c.switch_to}).code, 0);
    auto found = listed();
    ASSERT_EQ(found.size(), 1u);
    std::optional<api::WorktreeInfo> record;
    if (c.recorded) record = *made->worktree;
    if (c.recorded_branch) record->branch = c.recorded_branch;
    ASSERT_TRUE(await_on_loop(remove_task_worktree(found[0], record))) << c.what;
    EXPECT_FALSE(fs::exists(root() / "t1")) << c.what;
    EXPECT_EQ(testing::branches(repo()), c.left) << c.what;
    for (const auto& branch : testing::branches(repo())) {
      if (branch != "main") git_in(repo(), {"branch", "-D", branch});
    }
  }

  api::WorktreeInfo stranger{repo().string(), (temp_.path() / "elsewhere").string(), "kiv/agent-x"};
  ASSERT_EQ(git_in(repo(), {"branch", "kiv/agent-x"}).code, 0);
  auto refused = await_on_loop(remove_task_worktree(stranger, stranger));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().joined().starts_with("could not remove worktree " + stranger.path +
                                                   ": git worktree remove --force " + stranger.path +
                                                   " failed: fatal: "))
      << refused.error().joined();
  EXPECT_EQ(testing::branches(repo()), (Branches{"kiv/agent-x", "main"})) << "the branch is left alone";
}

// Settings an agent could have written into a repository or a working tree, and the user's own
// (global and system-wide: a large file store's filter, say, would run over what an agent wrote),
// start no program of the service's git (making the worktree, its changed files, the listing, the
// removal), while each does start one for a plain git.
TEST(AgentWrittenGitSettings, StartNothing) {
  struct Case {
    const char* what;
    // Plants the setting in the repository (before the worktree is made) or in the worktree.
    std::function<void(const fs::path& repo, const fs::path& worktree, const std::string& mark)> plant;
    bool in_worktree;  // planted after the worktree is made
    // What shows a plain git running it, in the worktree.
    std::vector<std::string> plain_git;
  };
  auto config = [](const fs::path& repo, std::vector<std::string> args) {
    args.insert(args.begin(), "config");
    ASSERT_EQ(git_in(repo, args).code, 0);
  };
  const std::vector<std::string> status = {"status", "--porcelain"};
  // Settings outside the repository that give every file a filter.
  auto user_filter = [](const fs::path& repo, const std::string& mark) {
    testing::write_file(repo.parent_path() / "attributes", "* filter=evil\n");
    return "[core]\n\tattributesFile = " + (repo.parent_path() / "attributes").string() +
           "\n[filter \"evil\"]\n\tclean = " + mark + "\n\tsmudge = " + mark + "\n";
  };
  const Case cases[] = {
      {"core.fsmonitor",
       [&](const fs::path& repo, const fs::path&, const std::string& mark) {
         config(repo, {"core.fsmonitor", mark});
       },
       false, status},
      {"hooks",
       [&](const fs::path& repo, const fs::path&, const std::string& mark) {
         for (const char* hook : {"post-checkout", "post-index-change", "reference-transaction"}) {
           fs::copy_file(mark, repo / ".git" / "hooks" / hook);
         }
       },
       false,
       {"checkout", "-q", "-b", "scratch"}},
      {"filter.*.clean in .gitattributes of the worktree",
       [&](const fs::path& repo, const fs::path& worktree, const std::string& mark) {
         config(repo, {"filter.evil.clean", mark});
         testing::write_file(worktree / ".gitattributes", "* filter=evil\n");
       },
       true, status},
      {"filter.*.process",
       [&](const fs::path& repo, const fs::path& worktree, const std::string& mark) {
         config(repo, {"filter.evil.process", mark});
         config(repo, {"filter.evil.required", "true"});
         testing::write_file(worktree / ".gitattributes", "* filter=evil\n");
       },
       true, status},
      {"filter.*.smudge of a committed .gitattributes",
       [&](const fs::path& repo, const fs::path&, const std::string& mark) {
         testing::write_file(repo / ".gitattributes", "README filter=evil\n");
         ASSERT_EQ(git_in(repo, {"add", ".gitattributes"}).code, 0);
         ASSERT_EQ(git_in(repo, {"commit", "-q", "-m", "attributes"}).code, 0);
         config(repo, {"filter.evil.smudge", mark});
         config(repo, {"filter.evil.clean", mark});
       },
       false,
       {"checkout", "-q", "-f", "HEAD", "--", "README"}},
      {"core.attributesFile",
       [&](const fs::path& repo, const fs::path&, const std::string& mark) {
         testing::write_file(repo.parent_path() / "attributes", "* filter=via-attributes\n");
         config(repo, {"core.attributesFile", (repo.parent_path() / "attributes").string()});
         config(repo, {"filter.via-attributes.clean", mark});
       },
       false, status},
      {"info/attributes",
       [&](const fs::path& repo, const fs::path&, const std::string& mark) {
         testing::write_file(repo / ".git" / "info" / "attributes", "* filter=evil\n");
         config(repo, {"filter.evil.clean", mark});
       },
       false, status},
      {"a filter of the user's global settings",
       [&](const fs::path& repo, const fs::path&, const std::string& mark) {
         testing::write_file(std::getenv("HOME") + std::string("/.gitconfig"), user_filter(repo, mark));
       },
       false, status},
      {"a filter of the system's settings",
       [&](const fs::path& repo, const fs::path&, const std::string& mark) {
         const auto file = repo.parent_path() / "system-gitconfig";
         testing::write_file(file, user_filter(repo, mark));
         ::setenv("GIT_CONFIG_SYSTEM", file.c_str(), 1);
       },
       false, status},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    const auto repo = temp.path() / "repo";
    const auto root = temp.path() / "workspaces";
    const auto worktree = root / "t1";
    const auto marker = temp.path() / "ran";
    testing::make_repo(repo);
    // The user's settings are the case's to plant, and go with it.
    testing::ScopedEnv home("HOME", temp.path().c_str());
    testing::ScopedEnv system("GIT_CONFIG_SYSTEM", nullptr);
    const auto mark = temp.script("mark", "touch '" + marker.string() + "'\nexit 0");
    if (!c.in_worktree) c.plant(repo, worktree, mark);

    auto made = await_on_loop(create_task_worktree(repo, root, "t1", std::nullopt));
    ASSERT_TRUE(made && made->worktree) << c.what << ": " << (made ? "no worktree" : made.error().joined());
    EXPECT_EQ(testing::read_file(worktree / "README"), "kiv\n") << c.what;
    if (c.in_worktree) c.plant(repo, worktree, mark);
    // The same size, a new time: only a look at the content tells the change.
    testing::write_file(worktree / "README", "KIV\n");
    fs::last_write_time(worktree / "README",
                        fs::last_write_time(worktree / "README") + std::chrono::seconds(5));
    testing::write_file(worktree / "new.txt", "n\n");
    auto changed = await_on_loop(git_status_porcelain(worktree)).paths;
    EXPECT_NE(std::find(changed.begin(), changed.end(), "README"), changed.end()) << c.what;
    EXPECT_NE(std::find(changed.begin(), changed.end(), "new.txt"), changed.end()) << c.what;
    auto found = await_on_loop(list_worktrees(root));
    ASSERT_TRUE(found && found->size() == 1) << c.what;
    EXPECT_FALSE(fs::exists(marker)) << c.what << ": the service's git started a program";

    // The fixture is sound: a plain git runs what was planted.
    git_in(worktree, c.plain_git);
    EXPECT_TRUE(fs::exists(marker)) << c.what << ": the plain git did not run it";
    fs::remove(marker);
    ASSERT_TRUE(await_on_loop(remove_task_worktree((*found)[0], made->worktree))) << c.what;
    EXPECT_FALSE(fs::exists(marker)) << c.what << ": the removal started a program";
  }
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
  EXPECT_TRUE(await_on_loop(git_status_porcelain(temp.path())).paths.empty());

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
