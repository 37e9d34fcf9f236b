/*
 * Installs an OpenCode program below a managed root and records what was installed.
 * install_managed_opencode questions and hashes the source first, then makes the directories,
 * places the program, writes its configuration and saves the record last. Program and record are
 * written under a temporary name and renamed, so a reader finds the old file or the new one, not a
 * half-written one. A failure ends the install at that step, and the steps before it are not
 * undone.
 */
#include "kiv-agents/installer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "json/writer.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "process/run.hpp"

namespace kiv::agents {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpenCodeConfig = "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}";

core::Error os_error(const std::error_code& ec, std::string message) {
  return core::Error(ec.message()).context(std::move(message));
}

// Call it right after the failed system call, since a later call may change errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Follows symbolic links, so a link to a file counts. A missing or unreachable path gives false
// instead of throwing.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A path without "/" would be looked up on PATH; the source is a file, so it is named as one.
std::string program_path(const fs::path& source) {
  // "opencode" becomes "./opencode"; "bin/opencode" stays as it is.
  const std::string& text = source.native();
  return text.find('/') == std::string::npos ? "./" + text : text;
}

// Runs the source itself, so a file that cannot be started or exits with failure is refused here.
// Only the standard output counts: "1.2.3\n" gives "1.2.3".
core::Result<std::string> read_version(const fs::path& source) {
  const process::Command command{.program = program_path(source),
                                 .args = {"--version"},
                                 .in = process::Stdio::null,
                                 .out = process::Stdio::pipe,
                                 .err = process::Stdio::pipe};
  auto ran = process::run(command);
  if (!ran) return core::fail(os_error(ran.error(), "could not execute " + source.string()));
  if (!ran->status.success()) return core::fail("{} --version failed", source.string());
  return std::string(core::trim_white_space(core::utf8_lossy(ran->out)));
}

// Returns the first error met. An empty error_code means success and tests false, so callers enter
// their `if (auto written = ...)` on failure.
std::error_code write_whole(const fs::path& path, std::string_view content, bool flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  std::error_code ec;
  while (!content.empty()) {
    const ssize_t put = ::write(fd, content.data(), content.size());
    // A signal came before a byte was written; the same bytes are tried again.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      ec = last_error();
      break;
    }
    // write may take fewer bytes than offered: if it takes 4 of 10, the loop goes on with the last
    // 6.
    content.remove_prefix(static_cast<std::size_t>(put));
  }
  if (!ec && flush && ::fsync(fd) != 0) ec = last_error();
  // The descriptor is closed on failure too. close can report a late write error, which counts
  // only when no earlier one is held.
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

}  // namespace

std::string opencode_program_name() {
#ifdef _WIN32
  return "opencode.exe";
#else
  return "opencode";
#endif
}

std::optional<fs::path> find_opencode_on_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  const std::string name = opencode_program_name();
  for (;;) {
    const auto colon = rest.find(':');
    // An empty entry means the current directory: "/a::/b" is tried as /a, the current directory,
    // then /b. Without a further colon, substr takes the whole rest, so the last entry is tried
    // before the search gives up.
    const std::string_view dir = rest.substr(0, colon);
    fs::path candidate = dir.empty() ? fs::path(name) : fs::path(dir) / name;
    if (is_regular(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

core::Result<ManagedInstall> install_managed_opencode(const fs::path& source, const fs::path& root) {
  if (!is_regular(source)) return core::fail("OpenCode source is not a file: {}", source.string());
  // Version and digest come before the root is touched, so an unusable source leaves an earlier
  // installation as it was.
  auto version = read_version(source);
  if (!version) return core::fail(std::move(version.error()));
  auto digest = program_sha256(source);
  if (!digest) return core::fail(std::move(digest.error()));

  for (const char* dir : {"bin", "config", "data", "cache", "state", "tmp", "workspaces"}) {
    std::error_code ec;
    fs::create_directories(root / dir, ec);
    if (ec) return core::fail(os_error(ec, "could not create " + (root / dir).string()));
  }

  const fs::path target = root / "bin" / opencode_program_name();
  // It lies in bin/ beside the target because a rename cannot cross file systems; the fresh id
  // keeps two installs from sharing it. Renaming also replaces a program that is running, where
  // writing into its file could be refused.
  const fs::path temporary = root / "bin" / (".opencode-" + core::new_id().to_string());
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (ec) return core::fail(os_error(ec, "could not copy OpenCode into " + root.string()));
  fs::rename(temporary, target, ec);
  if (ec) return core::fail(os_error(ec, "could not install " + target.string()));

  // The source path is decoded with replacements, so odd bytes in it do not stop the install. Root
  // and binary are kept exactly and checked in serialize_managed_install.
  ManagedInstall install{.root = root.native(),
                         .binary = target.native(),
                         .version = std::move(*version),
                         .sha256 = std::move(*digest),
                         .source = core::utf8_lossy(source.native()),
                         .installed_at = core::now_utc()};

  // Written anew by each install, so edits made to this file do not outlast the next one.
  const fs::path config = root / "config" / "opencode.json";
  if (auto written = write_whole(config, kOpenCodeConfig, false))
    return core::fail(os_error(written, "could not write " + config.string()));

  auto text = serialize_managed_install(install);
  if (!text) return core::fail(std::move(text.error()));
  // Saved last, so a new record names a program and a configuration that are already in place.
  if (auto saved = write_file_atomically(root / kInstallFile, *text); !saved)
    return core::fail(std::move(saved.error()));
  return install;
}

core::Result<std::string> serialize_managed_install(const ManagedInstall& install) {
  for (const std::string* path : {&install.root, &install.binary}) {
    if (auto checked = api::path_text(*path); !checked) return core::fail(core::Error(checked.error()));
  }
  return json::indent_compact_text(json::to_text(install));
}

core::Status write_file_atomically(const fs::path& target, std::string_view content) {
  // For install.json the temporary is "install.tmp-" and a fresh id, in the same directory so that
  // the rename replaces the target in one step.
  const fs::path temporary =
      target.parent_path() / (target.stem().string() + ".tmp-" + core::new_id().to_string());
  // Flushed to disk before the rename; otherwise a crash could leave the final name on a file
  // whose content never arrived.
  if (auto written = write_whole(temporary, content, true)) return core::fail(core::Error(written.message()));
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) return core::fail(core::Error(ec.message()));
  return {};
}

}  // namespace kiv::agents
