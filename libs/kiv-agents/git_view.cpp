/*
 * Builds a temporary git directory of its own and runs git through it against an existing working
 * tree. GitView::of asks the repository for its top level, common directory, object format and
 * commit, and lay_out writes what git needs of these into the new directory. Later commands reach
 * it through the arguments options() makes, which run() passes on. One view owns the directory at
 * a time: a move hands it over, and the destructor deletes it.
 */
#include "kiv-agents/git_view.hpp"

#include <stdlib.h>

#include <fstream>
#include <ranges>
#include <utility>

#include "kiv-agents/git.hpp"

namespace kiv::agents {

namespace fs = std::filesystem;

namespace {

core::Status write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes what is still buffered, so a full disk shows in the stream state only after
  // this.
  out.close();
  if (!out) return core::fail("could not write {}", path.string());
  return {};
}

// HEAD, a configuration of the view's own and the objects and exclude patterns of the repository.
core::Status lay_out(const fs::path& dir, const fs::path& common, const std::string& format,
                     const std::optional<std::string>& head) {
  std::error_code ec;
  for (const char* sub : {"objects/info", "refs", "info"}) {
    if (fs::create_directories(dir / sub, ec); ec)
      return core::fail("could not create {}", (dir / sub).string());
  }
  // Git honours the objectformat extension only from repository format version 1 on; another
  // format, such as sha1, gets version 0 and no extension.
  const bool sha256 = format == "sha256";
  std::string config = "[core]\n\trepositoryformatversion = " + std::string(sha256 ? "1" : "0") + "\n";
  if (sha256) config += "[extensions]\n\tobjectformat = sha256\n";
  if (auto written = write_text(dir / "config", config); !written) return written;
  // A branch without commits stays one: "unborn" names no ref of the repository.
  if (auto written = write_text(dir / "HEAD", head ? *head + "\n" : "ref: refs/heads/unborn\n"); !written)
    return written;
  // The alternate lets git find the repository's objects without copying them, while objects it
  // writes through the view land in the view's own directory. Linked worktrees share the common
  // directory's objects, hence `common`.
  if (auto written =
          write_text(dir / "objects" / "info" / "alternates", (common / "objects").string() + "\n");
      !written)
    return written;
  // Patterns only; what is ignored stays ignored.
  fs::copy_file(common / "info" / "exclude", dir / "info" / "exclude", ec);
  // The copy's error is left unread: a repository need not have an exclude file.
  return {};
}

}  // namespace

boost::asio::awaitable<core::Result<GitView>> GitView::of(fs::path dir) {
  const std::vector<std::string> where{"rev-parse", "--path-format=absolute", "--show-toplevel",
                                       "--git-common-dir", "--show-object-format"};
  auto found = co_await run_git(dir, where, GitPlace::agent_writable);
  if (!found) co_return core::fail(std::move(found.error()));
  std::vector<std::string> parts;
  for (auto line : std::views::split(*found, '\n')) parts.emplace_back(line.begin(), line.end());
  // One line per question, in the order asked: "/w\n/w/.git\nsha1" gives three parts. A path
  // holding a line break gives more and is refused.
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty()) {
    co_return core::fail("git named no repository for {}", dir.string());
  }
  // On a branch without commits this fails, which is no error here: head_ just stays empty.
  const std::vector<std::string> commit{"rev-parse", "--verify", "-q", "HEAD^{commit}"};
  auto head = co_await run_git(dir, commit, GitPlace::agent_writable);

  GitView view;
  // mkdtemp writes the chosen name over the X's in place, so the string must be writable and names
  // the new directory afterwards.
  std::string pattern = (fs::temp_directory_path() / "kiv-git.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    co_return core::fail("could not create a git directory in {}", pattern);
  // Set before lay_out, so a failure there destroys the view and removes the half-made directory
  // with it.
  view.git_dir_ = pattern;
  view.top_ = parts[0];
  if (head && !head->empty()) view.head_ = *head;
  if (auto laid = lay_out(view.git_dir_, parts[1], parts[2], view.head_); !laid)
    co_return core::fail(laid.error());
  co_return view;
}

// A moved-from path need not be empty, but the destructor takes an empty git_dir_ to mean nothing
// is owned; the exchange guarantees that.
GitView::GitView(GitView&& other) noexcept
    : git_dir_(std::exchange(other.git_dir_, {})),
      top_(std::move(other.top_)),
      head_(std::move(other.head_)) {}

GitView::~GitView() {
  if (git_dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(git_dir_, ec);
}

std::vector<std::string> GitView::options(const fs::path& work_tree) const {
  return {"--git-dir=" + git_dir_.string(), "--work-tree=" + work_tree.string()};
}

boost::asio::awaitable<core::Result<std::string>> GitView::run(fs::path cwd, fs::path work_tree,
                                                               std::vector<std::string> args) const {
  std::vector<std::string> none;
  co_return co_await run_git_with(std::move(cwd), options(work_tree), std::move(args), std::move(none));
}

}  // namespace kiv::agents
