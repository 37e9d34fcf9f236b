/*
 * Creates, lists and removes the linked Git worktrees that tasks run in, by awaiting git commands.
 * Creation adds a worktree with a new branch but no files, then fills it through a GitView and
 * copies that view's index into place. No state is held between calls: listing finds the worktrees
 * again from the directories under the root and asks git about each candidate. Removal takes a
 * listed entry and, if there is one, the record from creation, which alone decides whether a
 * branch is deleted.
 */
#include "kiv-agents/worktrees.hpp"

#include <algorithm>

#include "kiv-agents/command_lines.hpp"
#include "kiv-agents/git.hpp"
#include "kiv-agents/git_view.hpp"
#include "kiv-core/text.hpp"

namespace kiv::agents {

namespace fs = std::filesystem;

namespace {

// Whether the path leads to something on disk (links followed) whose metadata can be read.
bool found_on_disk(const fs::path& path) {
  // An error other than absence, such as a refused permission, also gives false, so callers treat
  // that path as missing.
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// Whether anything is at the path, a dangling symbolic link included.
bool present(const fs::path& path) {
  // symlink_status() looks at the link itself, where status() would follow it and report a
  // dangling one as absent.
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// A root entry's own directory, unless it is a link or lands outside the root once resolved.
bool inside_root(const fs::directory_entry& entry, const fs::path& real_root) {
  std::error_code ec;
  // Links are refused before resolving: a link root/a to root/b would resolve to a direct child of
  // the root and pass the parent test below.
  if (entry.is_symlink(ec) || ec) return false;
  auto real = fs::canonical(entry.path(), ec);
  // The root must already be canonical, as the two paths are only compared, not resolved. With
  // root /w, the entry /w/t1 has the parent /w and passes.
  return !ec && real.parent_path() == real_root;
}

// The repository a worktree was made from: the holder of git's common directory ("<repo>/.git"),
// or that directory itself for a bare one.
std::string origin_repository(const std::string& common_dir) {
  // "/src/app/.git" gives "/src/app"; a bare "/src/app.git" comes back unchanged, because its last
  // component is not exactly ".git".
  fs::path dir(common_dir);
  if (dir.filename() == ".git") return path_text(dir.parent_path());
  return common_dir;
}

// Fills a worktree made without a checkout with its commit's files, through a view of the
// repository, and gives the worktree the index that was made with them.
boost::asio::awaitable<core::Status> check_out(const fs::path& dir) {
  auto view = co_await GitView::of(dir);
  if (!view) co_return core::fail(std::move(view.error()));
  // Without a head there is no commit to read, so the worktree stays empty and that counts as
  // success.
  if (!view->head()) co_return core::Status{};
  const std::vector<std::string> read_tree{"read-tree", "--reset", "-u", *view->head()};
  if (auto read = co_await view->run(dir, dir, read_tree); !read)
    co_return core::fail(std::move(read.error()));
  // A linked worktree keeps its index in the repository's administrative directory, not under its
  // own, so git is asked where. The absolute form matters because copy_file() would resolve a
  // relative path against this process's current directory.
  const std::vector<std::string> index_query{"rev-parse", "--path-format=absolute", "--git-path", "index"};
  auto index = co_await run_git(dir, index_query, GitPlace::agent_writable);
  if (!index) co_return core::fail(std::move(index.error()));
  std::error_code ec;
  // read-tree filled the view's index, not the worktree's. Without this copy git would show the
  // commit's files as deleted and the files on disk as untracked.
  fs::copy_file(view->git_dir() / "index", *index, fs::copy_options::overwrite_existing, ec);
  if (ec) co_return core::fail(core::Error(ec.message()).context("could not write " + *index));
  co_return core::Status{};
}

}  // namespace

std::string slugify_worktree_name(std::string_view name) {
  // "Fix Login!" becomes "Fix-Login" and then "fix-login"; "!!!" leaves nothing and becomes
  // "agent".
  auto slug = core::ascii_lower(dashed_name(name));
  return slug.empty() ? "agent" : slug;
}

std::string worktree_branch(std::string_view task_id, const std::optional<std::string>& worktree_name) {
  // The name replaces the task id, it is not joined to it. Two tasks with the same name therefore
  // get the same branch, and "worktree add -b" fails for the second while that branch exists.
  return std::string(kWorktreeBranchPrefix) +
         slugify_worktree_name(worktree_name ? std::string_view(*worktree_name) : task_id);
}

// The id is appended to the worktree root, so ".." would name the root's parent, a "/" could lead
// elsewhere, and a NUL would cut the path short in system calls.
bool is_single_path_component(std::string_view task_id) {
  return !task_id.empty() && task_id != "." && task_id != ".." &&
         task_id.find('/') == std::string_view::npos && task_id.find('\0') == std::string_view::npos;
}

boost::asio::awaitable<core::Result<TaskWorkspace>> create_task_worktree(
    fs::path workspace, fs::path root, std::string task_id, std::optional<std::string> worktree_name) {
  if (!found_on_disk(workspace)) co_return core::fail("workspace does not exist: {}", path_text(workspace));

  const std::vector<std::string> toplevel{"rev-parse", "--show-toplevel"};
  auto top = co_await run_git(workspace, toplevel, GitPlace::agent_writable);
  // The task id is checked only after this return, since no directory is named by it when the task
  // runs in the workspace itself.
  if (!top || top->empty()) co_return TaskWorkspace{workspace, std::nullopt};

  const auto branch = worktree_branch(task_id, worktree_name);
  if (!is_single_path_component(task_id)) {
    co_return core::fail("task id is not a single path component: {}", task_id);
  }
  const auto dir = root / task_id;
  // "git worktree add" accepts an existing empty directory, so this test is what refuses one.
  if (present(dir)) co_return core::fail("workspace already exists: {}", path_text(dir));
  std::error_code ec;
  // The error code is tested, not the result, which is also false when the directory already
  // exists.
  if (fs::create_directories(dir.parent_path(), ec); ec) {
    co_return core::fail(
        core::Error(ec.message()).context("could not create " + path_text(dir.parent_path())));
  }
  // An earlier task may have written the repository: git checks nothing out itself (no hook, no filter
  // of the repository's runs), the view does.
  const std::vector<std::string> add{"worktree", "add", "-b", branch, path_text(dir), "HEAD"};
  const std::vector<std::string> no_options;
  const std::vector<std::string> no_checkout{"--no-checkout"};
  auto added = co_await run_git_with(*top, no_options, add, no_checkout);
  auto fail = [&](core::Error error) {
    return core::fail(std::move(error).context("could not create worktree for task " + task_id));
  };
  if (!added) co_return fail(std::move(added.error()));
  if (auto filled = co_await check_out(dir); !filled) co_return fail(std::move(filled.error()));
  co_return TaskWorkspace{dir, api::WorktreeInfo{*top, path_text(dir), branch}};
}

boost::asio::awaitable<core::Result<std::vector<api::WorktreeInfo>>> list_worktrees(fs::path root) {
  const std::vector<std::string> common_dir_query{"rev-parse", "--path-format=absolute", "--git-common-dir"};
  const std::vector<std::string> branch_query{"rev-parse", "--abbrev-ref", "HEAD"};
  std::vector<api::WorktreeInfo> found;
  if (!found_on_disk(root)) co_return found;
  auto unreadable = [&](const std::error_code& ec) {
    return core::fail(core::Error(ec.message()).context("could not read " + path_text(root)));
  };
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) co_return unreadable(ec);
  // Resolved once for inside_root(), as the root itself may be reached through a link.
  const auto real_root = fs::canonical(root, ec);
  if (ec) co_return unreadable(ec);

  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) co_return unreadable(ec);
    const auto entry = *it;
    // A linked worktree's ".git" is a file, so mere existence is tested. Without the test git
    // would search upwards from a plain directory and answer for a repository that encloses the
    // root.
    if (!inside_root(entry, real_root) || !found_on_disk(entry.path() / ".git")) continue;
    auto common = co_await run_git(entry.path(), common_dir_query, GitPlace::agent_writable);
    if (!common || common->empty()) continue;
    auto branch = co_await run_git(entry.path(), branch_query, GitPlace::agent_writable);
    // A failed branch query keeps the entry with an empty branch, whereas a failed common
    // directory query drops it.
    found.push_back(api::WorktreeInfo{origin_repository(*common), path_text(entry.path()),
                                      branch ? std::move(*branch) : std::string()});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // test and the error is seen only here.
  if (ec) co_return unreadable(ec);
  // Directory iteration has no specified order.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return fs::path(a.path) < fs::path(b.path); });
  co_return found;
}

boost::asio::awaitable<core::Status> remove_task_worktree(api::WorktreeInfo listed,
                                                          std::optional<api::WorktreeInfo> recorded) {
  // The reference stays valid across the awaits because both parameters are taken by value and
  // live in the coroutine frame.
  const auto& repo = recorded ? recorded->repo : listed.repo;
  // Plain "worktree remove" refuses a worktree with modified or untracked files; --force drops
  // them.
  const std::vector<std::string> remove{"worktree", "remove", "--force", listed.path};
  auto removed = co_await run_git(repo, remove, GitPlace::agent_writable);
  if (!removed)
    co_return core::fail(std::move(removed.error()).context("could not remove worktree " + listed.path));
  // The branch goes after the worktree, since git will not delete a branch that is still checked
  // out in one. A recorded "kiv/agent-fix-login" is deleted even if unmerged; a recorded "main" is
  // left.
  if (recorded && recorded->branch.starts_with(kWorktreeBranchPrefix)) {
    const std::vector<std::string> delete_branch{"branch", "-D", recorded->branch};
    (void)co_await run_git(repo, delete_branch, GitPlace::agent_writable);
  }
  co_return core::Status{};
}

}  // namespace kiv::agents
