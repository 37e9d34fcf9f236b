#pragma once
// A git directory of the service's own over a repository an agent may have written. It holds HEAD at
// the repository's commit, reaches the repository's objects through an alternate and copies its
// exclude patterns, and takes nothing else from it: no configuration (so no filter driver, fsmonitor
// or other configured program), no hooks and no attributes of the git directory. Git run through it
// with the repository's working tree therefore starts none of the programs the repository names,
// whatever an agent wrote there. The directory is removed with the view.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/error.hpp"

namespace kiv::agents {

class GitView {
 public:
  // The view of the repository holding `dir` (any of its working trees). Fails when git finds no
  // repository there or the view cannot be made.
  static boost::asio::awaitable<core::Result<GitView>> of(std::filesystem::path dir);

  GitView(GitView&& other) noexcept;
  GitView(const GitView&) = delete;
  ~GitView();

  const std::filesystem::path& git_dir() const { return git_dir_; }
  // The top level of the working tree holding `dir`.
  const std::filesystem::path& top() const { return top_; }
  // The commit HEAD named there; none on a branch without commits.
  const std::optional<std::string>& head() const { return head_; }

  // "--git-dir=" this directory and "--work-tree=" `work_tree`.
  std::vector<std::string> options(const std::filesystem::path& work_tree) const;
  // git -C <cwd> with options(work_tree), hooks and fsmonitor off; as run_git.
  boost::asio::awaitable<core::Result<std::string>> run(std::filesystem::path cwd,
                                                        std::filesystem::path work_tree,
                                                        std::vector<std::string> args) const;

 private:
  GitView() = default;

  std::filesystem::path git_dir_;
  std::filesystem::path top_;
  std::optional<std::string> head_;
};

}  // namespace kiv::agents
