#pragma once
// The command lines the agent gives OpenCode and Docker.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-agents/settings.hpp"
#include "kiv-core/error.hpp"

namespace kiv::agents {

// The 32 lower-case hexadecimal digits of a fresh version-4 UUID, no hyphens: a generated task id.
std::string new_task_id();

// "ses" and the 32 lower-case hexadecimal digits of a fresh version-4 UUID.
std::string new_session_id();

// The text's ASCII letters, digits and "_" as they are, every other character (a non-ASCII one whole)
// one "-", with "-" at both ends removed; empty when nothing is left.
std::string dashed_name(std::string_view text);

// "kiv-opencode-" and the task id made fit for a container name: every character but ASCII letters,
// digits, "-" and "_" becomes "-", "-" at both ends go, nothing left gives "kiv-opencode", and
// leading "kiv-opencode-" prefixes are taken off.
std::string container_name(std::string_view task_id);

// The container of one run: container_name() of the task, "-" and 12 fresh hexadecimal digits. Two
// task ids that differ only where a name cannot, and two homes on one Docker daemon, never share it.
std::string run_container_name(std::string_view task_id);

// OpenCode's task run: "--standalone", "run", "--format", "json", "--session", the session id,
// "--title", "kiv-" and the task id, "--auto" when auto-approving, "--", the instructions.
std::vector<std::string> opencode_run_args(std::string_view session_id, std::string_view task_id,
                                           std::string_view instructions, bool auto_approve);

// OpenCode's credential listing.
std::vector<std::string> opencode_auth_args();

// Whether `path` lies inside `root`, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The path's text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// What a Docker command line is made of besides OpenCode's own arguments.
struct DockerCommand {
  std::vector<std::string> user;  // docker_user_arg(): "--user" and who
  std::filesystem::path root;     // the managed root, absolute
  EnvPairs env;                   // opencode_child_env() of the root
  std::string entrypoint;
  std::string image;
};

// "kiv-opencode-auth-" and 32 fresh hexadecimal digits: the container of one credential listing.
std::string auth_container_name();

// The installation's directories a container sees, below the root: config, data, cache, state and tmp.
// Never bin/ (the program the host runs) or install.json (which names what is mounted).
inline constexpr std::string_view kContainerDirs[] = {"config", "data", "cache", "state", "tmp"};

// The installation's empty directory, made when a workspace first needs it: bound read-only as the
// `.git` of a workspace that has none of its own (a plain folder, a subdirectory of a repository), so
// the agent makes none at its top. Never one of the container directories, so no container writes it.
inline constexpr std::string_view kEmptyGitDir = "empty-git";

// What every container is held to besides its user: no capability, and no gaining of privileges
// through a setuid program, so nothing it leaves in a mounted directory is owned by root or setuid.
inline constexpr std::string_view kContainerLimits[] = {"--cap-drop=ALL", "--security-opt=no-new-privileges"};

// Each mount is "--mount" and "type=bind,source=<dir>,target=<dir>" (the same path inside), its
// fields quoted when a path holds a comma or a quote; a ":" stays part of the path; ",readonly" ends
// a read-only one.
//
// "run", "--rm", "--name" and the container, the user arguments, kContainerLimits, the installation's
// mounts, "--env" name=value for each pair, "--pull=never", "--entrypoint" and the entrypoint, the
// image, then the credential listing.
std::vector<std::string> docker_auth_args(const DockerCommand& docker, std::string_view container);

// A task's workspace as a container is given it.
struct DockerWorkspace {
  std::filesystem::path dir;  // resolved: absolute, without links, "." or ".."
  // What is bound read-only at dir/.git: dir/.git itself when it is there (a repository's directory
  // or a worktree's file), else the installation's kEmptyGitDir.
  std::filesystem::path git;
  dev_t device = 0;  // the directory the check found
  ino_t inode = 0;
};

// The workspace resolved and checked; one without a .git of its own gets the installation's
// kEmptyGitDir, made (read-only to its owner too) when it is not there. Refused: "workspace does not
// exist: {path}"; "workspace {path} would give the container the managed OpenCode installation" when
// it holds the root (or is its parent), lies in config/ (which containers of a task get read-only) or
// elsewhere in the root outside its container directories and its task workspaces; "workspace {path}
// has a .git that is a symbolic link; run the task in a worktree" (a link, unlike the directory it
// names, cannot be held read-only); "{empty-git path} is not an empty directory" (or could not be
// made: the system's error).
core::Result<DockerWorkspace> docker_workspace(const std::filesystem::path& root,
                                               const std::filesystem::path& workspace);

// Whether the path still resolves to the directory the check found, right before the container is
// asked for; else "workspace {path} changed after it was checked".
core::Status docker_workspace_unchanged(const DockerWorkspace& checked,
                                        const std::filesystem::path& workspace);

// "run", "--rm", "--name" and the container, the user arguments, kContainerLimits, "--workdir" and the
// workspace, the installation's mounts (config/ read-only: what OpenCode on the host reads is not
// the task's to change), the workspace's own mount unless it lies in one of them, the workspace's `git`
// read-only at its .git (git on the host follows what that holds), "--network" and the network
// when given, "--env" name=value for each pair, "--pull=never", "--entrypoint" and the entrypoint,
// the image, then OpenCode's own arguments.
std::vector<std::string> docker_run_args(const DockerCommand& docker, std::string_view container,
                                         const DockerWorkspace& workspace,
                                         const std::optional<std::string>& network,
                                         const std::vector<std::string>& opencode_args);

}  // namespace kiv::agents
