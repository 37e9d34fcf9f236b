/*
 * Builds the argument lists that start OpenCode, either directly or through Docker, and decides
 * which workspace a container may be given. A Docker task run goes through docker_workspace, which
 * resolves and vets the directory and picks what will cover its .git; docker_run_args then turns
 * that result into mounts. docker_workspace_unchanged repeats the lookup, so a directory replaced
 * since the check is noticed. The argument order matters: Docker's own options come first, then
 * the image, then OpenCode's arguments.
 */
#include "kiv-agents/command_lines.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "kiv-core/text.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::agents {

namespace {

constexpr std::string_view kContainerPrefix = "kiv-opencode-";

// One field of a mount's comma-separated list, quoted (its quotes doubled) when it needs to be.
std::string mount_field(std::string field) {
  // The whole field is quoted, key included: source=/w/a"b,c becomes "source=/w/a""b,c". Unquoted,
  // the comma would end the field and the rest of the path would be read as another mount option.
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

enum class Access : std::uint8_t { read_write, read_only };

void append_mount(std::vector<std::string>& args, const std::filesystem::path& source,
                  const std::filesystem::path& target, Access access) {
  args.push_back("--mount");
  // Callers pass the same path as source and target, so a path means the same thing inside the
  // container as outside.
  args.push_back("type=bind," + mount_field("source=" + path_text(source)) + "," +
                 mount_field("target=" + path_text(target)) +
                 (access == Access::read_only ? ",readonly" : ""));
}

void append_installation_mounts(std::vector<std::string>& args, const std::filesystem::path& root,
                                Access config) {
  // Only config takes the caller's access; the other directories are writable in every container.
  for (auto dir : kContainerDirs)
    append_mount(args, root / dir, root / dir, dir == "config" ? config : Access::read_write);
}

void append_start(std::vector<std::string>& args, const DockerCommand& docker, std::string_view container) {
  // This assigns rather than appends, so it must come before any other append_ helper or their
  // arguments are lost.
  args = {"run", "--rm", "--name", std::string(container)};
  args.insert(args.end(), docker.user.begin(), docker.user.end());
  for (auto limit : kContainerLimits) args.emplace_back(limit);
}

bool in_container_dirs(const std::filesystem::path& path, const std::filesystem::path& root) {
  for (auto dir : kContainerDirs) {
    if (path_within(path, root / dir)) return true;
  }
  return false;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist yet. If even that fails, the path
  // is only tidied as text, with links left unresolved.
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

// The directory's device and inode, following links; none when it is no directory.
std::optional<std::pair<dev_t, ino_t>> directory_identity(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// The installation's empty directory, made when it is not there yet.
core::Result<std::filesystem::path> empty_git_dir(const std::filesystem::path& root) {
  auto dir = root / kEmptyGitDir;
  // An existing entry is not an error here, as each call after the first finds one; what it is
  // gets checked below.
  if (::mkdir(dir.c_str(), 0555) != 0 && errno != EEXIST) {
    return core::fail(core::Error(std::error_code(errno, std::generic_category()).message())
                          .context("could not make " + path_text(dir)));
  }
  std::error_code ec;
  // The status is read without following links, so a link to an empty directory is refused too.
  const bool empty =
      std::filesystem::symlink_status(dir, ec).type() == std::filesystem::file_type::directory && !ec &&
      std::filesystem::is_empty(dir, ec) && !ec;
  if (!empty) return core::fail("{} is not an empty directory", path_text(dir));
  return dir;
}

void append_env(std::vector<std::string>& args, const EnvPairs& env) {
  for (const auto& [name, value] : env) {
    args.push_back("--env");
    args.push_back(name + "=" + core::utf8_lossy(value));
  }
}

// Nothing pulled from a registry runs with the managed root mounted: a missing image fails at once.
void append_image(std::vector<std::string>& args, const DockerCommand& docker) {
  args.push_back("--pull=never");
  args.push_back("--entrypoint");
  args.push_back(docker.entrypoint);
  // Docker takes everything after the image as arguments for the entrypoint, so options must be
  // added before this call and OpenCode's arguments after it.
  args.push_back(docker.image);
}

}  // namespace

std::string new_task_id() {
  auto id = core::new_id().to_string();
  std::erase(id, '-');
  return id;
}

std::string new_session_id() {
  return "ses" + new_task_id();
}

std::string path_text(const std::filesystem::path& path) {
  return core::utf8_lossy(path.string());
}

// Keeps ASCII letters, digits and "_", turns every other character into "-", then trims dashes at
// both ends. Inner runs are not merged: "/fix é/x_1." gives "fix---x_1". A text with nothing to
// keep gives an empty string, which callers must handle.
std::string dashed_name(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // One "-" for the whole character.
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
      name.push_back('-');
    } else {
      const bool kept =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      name.push_back(kept ? static_cast<char>(c) : '-');
    }
  }
  auto first = name.find_first_not_of('-');
  if (first == std::string::npos) return "";
  return name.substr(first, name.find_last_not_of('-') - first + 1);
}

std::string container_name(std::string_view task_id) {
  // Strips repeated prefixes before adding one, so a name that already went through here comes out
  // the same: "kiv-opencode-kiv-opencode-a" gives "kiv-opencode-a". The name never ends in a dash,
  // so the loop cannot use it up entirely.
  auto name = dashed_name(task_id);
  if (name.empty()) name = "kiv-opencode";
  std::string_view rest = name;
  while (rest.starts_with(kContainerPrefix)) rest.remove_prefix(kContainerPrefix.size());
  return std::string(kContainerPrefix) + std::string(rest);
}

std::string run_container_name(std::string_view task_id) {
  // The random tail keeps two runs of one task from claiming the same container name.
  return container_name(task_id) + "-" + new_task_id().substr(0, 12);
}

std::vector<std::string> opencode_run_args(std::string_view session_id, std::string_view task_id,
                                           std::string_view instructions, bool auto_approve) {
  std::vector<std::string> args = {"--standalone", "run",
                                   "--format",     "json",
                                   "--session",    std::string(session_id),
                                   "--title",      "kiv-" + std::string(task_id)};
  if (auto_approve) args.push_back("--auto");
  // Ends the options, so instructions that begin with a dash are still taken as text.
  args.push_back("--");
  args.emplace_back(instructions);
  return args;
}

std::vector<std::string> opencode_auth_args() {
  return {"--standalone", "auth", "list"};
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Compares whole components, so /a/bc is not within /a/b, while a path is within itself. Links
  // and ".." are not resolved here.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator of the root is an empty last component; it asks for nothing more.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string auth_container_name() {
  return std::string(kContainerPrefix) + "auth-" + new_task_id();
}

std::vector<std::string> docker_auth_args(const DockerCommand& docker, std::string_view container) {
  std::vector<std::string> args;
  append_start(args, docker, container);
  // The listing may keep what it learns; the task runs are the ones held off config/.
  append_installation_mounts(args, docker.root, Access::read_write);
  append_env(args, docker.env);
  append_image(args, docker);
  for (auto& a : opencode_auth_args()) args.push_back(std::move(a));
  return args;
}

core::Result<DockerWorkspace> docker_workspace(const std::filesystem::path& root,
                                               const std::filesystem::path& workspace) {
  std::error_code ec;
  auto real = std::filesystem::canonical(workspace, ec);
  auto identity = ec ? std::nullopt : directory_identity(real);
  if (!identity) return core::fail("workspace does not exist: {}", path_text(workspace));
  // The workspace is already canonical, so the root must be resolved as well or a link in its path
  // would hide that one contains the other.
  const auto real_root = resolved(root);
  // The arguments are reversed on purpose: this catches a workspace that is the root or one of its
  // parents.
  const bool holds_root = path_within(real_root, real);
  const bool in_config = path_within(real, real_root / "config");
  // Under the root, a workspace must lie in a container directory or strictly below workspaces:
  // with root /r, /r/workspaces/a passes.
  const bool inside_elsewhere =
      path_within(real, real_root) && !in_container_dirs(real, real_root) &&
      !(path_within(real, real_root / "workspaces") && real != real_root / "workspaces");
  if (holds_root || in_config || inside_elsewhere) {
    return core::fail("workspace {} would give the container the managed OpenCode installation",
                      path_text(workspace));
  }
  DockerWorkspace checked{real, real / ".git", identity->first, identity->second};
  const auto git = std::filesystem::symlink_status(checked.git, ec);
  if (!ec && git.type() == std::filesystem::file_type::symlink) {
    return core::fail("workspace {} has a .git that is a symbolic link; run the task in a worktree",
                      path_text(workspace));
  }
  // An unreadable .git is treated like a missing one. The empty directory is then mounted in its
  // place, so the run cannot create a .git of its own in the workspace.
  if (ec || git.type() == std::filesystem::file_type::not_found) {
    auto empty = empty_git_dir(real_root);
    if (!empty) return core::fail(std::move(empty.error()));
    checked.git = std::move(*empty);
  }
  return checked;
}

core::Status docker_workspace_unchanged(const DockerWorkspace& checked,
                                        const std::filesystem::path& workspace) {
  std::error_code ec;
  auto real = std::filesystem::canonical(workspace, ec);
  auto identity = ec ? std::nullopt : directory_identity(real);
  // The path alone is not enough: a directory deleted and replaced under the same name is told
  // apart by its device and inode.
  if (!identity || real != checked.dir || identity->first != checked.device ||
      identity->second != checked.inode)
    return core::fail("workspace {} changed after it was checked", path_text(workspace));
  return {};
}

std::vector<std::string> docker_run_args(const DockerCommand& docker, std::string_view container,
                                         const DockerWorkspace& workspace,
                                         const std::optional<std::string>& network,
                                         const std::vector<std::string>& opencode_args) {
  std::vector<std::string> args;
  append_start(args, docker, container);
  args.push_back("--workdir");
  args.push_back(path_text(workspace.dir));
  append_installation_mounts(args, docker.root, Access::read_only);
  // A workspace inside a container directory is already visible through the installation mounts.
  if (!in_container_dirs(workspace.dir, docker.root))
    append_mount(args, workspace.dir, workspace.dir, Access::read_write);
  // Laid over the workspace mount, this keeps .git read-only while the files around it stay
  // writable. The target is the workspace's .git even when the source is the empty directory.
  append_mount(args, workspace.git, workspace.dir / ".git", Access::read_only);
  if (network) {
    args.push_back("--network");
    args.push_back(*network);
  }
  append_env(args, docker.env);
  append_image(args, docker);
  args.insert(args.end(), opencode_args.begin(), opencode_args.end());
  return args;
}

}  // namespace kiv::agents
