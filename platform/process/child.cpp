/*
 * Starts processes with posix_spawn and hands each out as a move-only Child that waits for it,
 * kills it and sees to its reaping. spawn() checks the command, builds the environment, finds the
 * program and, once it runs, enters the pid in a process-wide registry. Reaps and kills here take
 * the registry's mutex, which keeps a signal from reaching a reused pid. release() kills if so
 * marked, removes the registry entry and leaves a child not yet reaped to the background reaper.
 * kill_all_children walks the same registry and needs no handle.
 */
#include "process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "process/reaper.hpp"

extern char** environ;

namespace kiv::process {

namespace {

std::error_code os_error(int err) {
  return {err, std::generic_category()};
}
std::error_code last_error() {
  return os_error(errno);
}

// Children that are killed on release, for kill_all_children. Reaping happens under the same lock,
// so a pid is never signalled here after it was reaped (and could have been given to another).
struct LiveChild {
  pid_t pid;
  bool group;
  // Set by reap_if_ended; the entry stays until release(), so leftovers of the group can still be
  // signalled while the pid itself is left alone.
  bool ended;
  bool kill_on_release;
};

// Keyed by a running id, since a pid can be reused while the entry of its reaped child is still
// here; id 0 marks an empty handle.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, LiveChild> children;
  std::uint64_t next_id = 1;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: used until the process ends
  return *instance;
}

// waitpid without blocking, under the registry lock; none while the child runs.
Result<std::optional<ExitStatus>> reap_if_ended(pid_t pid, std::uint64_t id) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(last_error());
  if (r == 0) return std::optional<ExitStatus>{};
  if (auto it = reg.children.find(id); it != reg.children.end()) it->second.ended = true;
  return std::optional<ExitStatus>(ExitStatus::from_wait_status(status));
}

// SIGKILL to the process, and to its group when it leads one. ESRCH counts as done: nothing of it
// is left to kill.
Status send_kill(pid_t pid, bool group, bool leader_ended) {
  int err = 0;
  // A negative pid addresses the whole group. A leader already reaped is skipped below, as its
  // number may belong to another process; if both signals fail, the second error is returned.
  if (group && ::kill(-pid, SIGKILL) != 0 && errno != ESRCH) err = errno;
  if (!leader_ended && ::kill(pid, SIGKILL) != 0 && errno != ESRCH) err = errno;
  if (err != 0) return std::unexpected(os_error(err));
  return {};
}

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  // A directory can pass X_OK as well, so the regular-file test is needed.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH the lookup uses: the child's own when the command gives one, else this process's, else
// the system's default.
std::string search_path(const Command& command) {
  // Searched from the back because build_environment lets the last entry of a repeated name win.
  for (auto it = command.env.rbegin(); it != command.env.rend(); ++it) {
    if (it->first == "PATH") return it->second;
  }
  if (command.inherit_env) {
    if (const char* path = ::getenv("PATH"); path != nullptr) return path;
  }
  // confstr counts the closing NUL in its size, so the last character is dropped afterwards.
  std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
  ::confstr(_CS_PATH, fallback.data(), fallback.size());
  if (!fallback.empty()) fallback.pop_back();
  return fallback;
}

// The file to execute. Empty entries of PATH (the working directory) are skipped on purpose.
Result<std::string> resolve_program(const Command& command) {
  const std::string& program = command.program;
  if (program.empty()) return std::unexpected(os_error(ENOENT));
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/') return program;
    // Relative to this process's working directory, even when the child gets another one.
    std::error_code ec;
    // The chdir action runs in the child before the exec, so a relative path would be looked up
    // there: with /srv as this process's directory, tools/x becomes /srv/tools/x.
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(ec);
    return (cwd / program).string();
  }
  const std::string search = search_path(command);
  std::string_view path = search;
  while (!path.empty()) {
    // With "/usr/bin::/bin" the passes see /usr/bin, an empty entry and /bin; without a colon the
    // rest is the last entry.
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::unexpected(os_error(ENOENT));
}

Result<std::vector<std::string>> build_environment(const Command& command) {
  std::vector<std::string> out;
  std::map<std::string_view, std::size_t> index;  // name to its place in out
  // Keeps one entry per name by replacing in place: LANG=C inherited and LANG=de given by the
  // command leave just LANG=de.
  auto put = [&](std::string_view name, std::string entry) {
    if (auto it = index.find(name); it != index.end()) {
      out[it->second] = std::move(entry);
    } else {
      out.push_back(std::move(entry));
      index.emplace(name, out.size() - 1);
    }
  };
  if (command.inherit_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto name = entry.substr(0, entry.find('='));
      if (is_withheld_variable(name)) continue;
      put(name, std::string(entry));
    }
  }
  // These come second and so override inherited ones; withheld names are filtered only above, so a
  // command can still pass one explicitly.
  for (const auto& [name, value] : command.env) {
    // A name A=B with value c would reach the child as A with value B=c, and a NUL would cut the
    // entry short.
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    put(name, name + "=" + value);
  }
  // The views in `index` point into `out` or `command`; they are not used past this point.
  return out;
}

// The pointers lead into texts, which must neither change nor move until the spawn is done; the
// closing null ends the array.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

bool is_withheld_variable(std::string_view name) {
  return name.starts_with("KIV_") && name.find("TOKEN") != std::string_view::npos;
}

Child::Child(Child&& other) noexcept {
  *this = std::move(other);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is let go first, and killed if so marked. The registry needs no update
    // for the move, as it knows a child by id and not by address.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    id_ = std::exchange(other.id_, 0);
    own_group_ = other.own_group_;
    kill_on_release_ = other.kill_on_release_;
    status_ = std::exchange(other.status_, std::nullopt);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (!valid()) return std::unexpected(os_error(ECHILD));
  // A reaped pid must not be waited for again: the call could fail or meet a newer child.
  if (status_) return status_;
  auto ended = reap_if_ended(pid_, id_);
  if (ended && *ended) status_ = **ended;
  return ended;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    auto ended = try_wait();
    // The look comes before the clock, so a limit of zero still makes one check.
    if (!ended || *ended) return ended;
    // Rounded up, so 0.4 ms left waits 1 ms instead of ending early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>{};
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      // Capped to fit poll's int; a longer wait just goes round again, as does an interrupted one.
      int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
      if (rc < 0 && errno != EINTR) return std::unexpected(last_error());
    } else {
      std::this_thread::sleep_for(std::min(pause, left));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

Result<ExitStatus> Child::wait() {
  while (true) {
    // Waits in slices of a day, since a huge limit could overflow the deadline sum in wait_for.
    auto ended = wait_for(std::chrono::hours(24));
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return **ended;
  }
}

Status Child::kill() {
  if (!valid()) return std::unexpected(os_error(ECHILD));
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (status_) {
    if (own_group_) (void)send_kill(pid_, true, true);
    return {};
  }
  // Not yet reaped, so the pid is still this child's (a zombie at worst): no other process has it.
  return send_kill(pid_, own_group_, false);
}

void Child::set_kill_on_release(bool on) {
  // Both copies must agree: release() reads the handle's, kill_all_children the registry's.
  kill_on_release_ = on;
  if (!valid()) return;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto it = reg.children.find(id_); it != reg.children.end()) it->second.kill_on_release = on;
}

void Child::detach() {
  if (!valid()) return;
  // Cleared first, or release() would kill the child.
  kill_on_release_ = false;
  release();
}

void Child::release() {
  if (!valid()) return;
  in_.close();
  out_.close();
  err_.close();
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // The kill must precede reap_later, while an unreaped pid still belongs to this child.
    if (kill_on_release_) (void)send_kill(pid_, own_group_, status_.has_value());
    reg.children.erase(id_);
  }
  // A known status means the child was reaped, so only the pidfd is left to close; otherwise it
  // goes to the reaper with the pid.
  if (status_) {
    if (pidfd_ >= 0) ::close(pidfd_);
  } else {
    detail::reap_later(pid_, pidfd_);
  }
  pid_ = -1;
  pidfd_ = -1;
  id_ = 0;
  status_.reset();
}

Result<Child> spawn(const Command& command) {
  if (has_nul(command.program)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  for (const auto& arg : command.args) {
    if (has_nul(arg)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto env = build_environment(command);
  if (!env) return std::unexpected(env.error());
  auto path = resolve_program(command);
  if (!path) return std::unexpected(path.error());

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(*env);

  Child child;
  FileActions files;
  // These must stay open until posix_spawn has run, because the dup2 actions record only
  // descriptor numbers.
  Pipe child_ends[3];
  const Stdio modes[3] = {command.in, command.out, command.err};
  Pipe* parent_ends[3] = {&child.in_, &child.out_, &child.err_};
  for (int fd = 0; fd < 3; ++fd) {
    switch (modes[fd]) {
      case Stdio::null:
        posix_spawn_file_actions_addopen(&files.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        auto& [reader, writer] = *pipe;
        if (fd == 0) {
          child_ends[fd] = std::move(reader);
          *parent_ends[fd] = std::move(writer);
        } else {
          child_ends[fd] = std::move(writer);
          *parent_ends[fd] = std::move(reader);
        }
        posix_spawn_file_actions_adddup2(&files.actions, child_ends[fd].fd(), fd);
        break;
      }
      case Stdio::inherit:
        break;
    }
  }
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&files.actions, command.cwd->c_str());
  // Descriptors opened elsewhere without close-on-exec (sockets of an event loop) stay behind.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);

  Attributes attributes;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // The signal defaults, the mask and the group below take effect only when their flag is set.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&attributes.attr, &all);
  posix_spawnattr_setsigmask(&attributes.attr, &none);
  if (command.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child leader of a new group numbered like its pid, which is why send_kill
    // can use -pid.
    posix_spawnattr_setpgroup(&attributes.attr, 0);
  }
  posix_spawnattr_setflags(&attributes.attr, flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &files.actions, &attributes.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));

  // Makes the handle valid: from here its destruction kills or reaps the child, while earlier
  // returns leave no process to release. A failed pidfd_open leaves -1, and wait_for then sleeps
  // between looks.
  child.pid_ = pid;
  // The glibc wrapper lacks C linkage in its header; the system call is the same. Close-on-exec.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  child.own_group_ = command.own_group;
  child.kill_on_release_ = command.kill_on_release;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  child.id_ = reg.next_id++;
  reg.children.emplace(child.id_, LiveChild{pid, command.own_group, false, command.kill_on_release});
  // The mutex is still held here, but the move into the result does not lock it: release() on the
  // empty target returns at once.
  return child;
}

std::size_t kill_all_children(std::chrono::milliseconds limit) {
  std::vector<pid_t> waiting;
  std::size_t signalled = 0;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (const auto& [id, c] : reg.children) {
      if (!c.kill_on_release) continue;
      ++signalled;
      (void)send_kill(c.pid, c.group, c.ended);
      if (!c.ended) waiting.push_back(c.pid);
    }
  }
  // Wait for the deaths without reaping: the children's owners (or the background reaper) do that.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  while (!waiting.empty() && Clock::now() < deadline) {
    std::erase_if(waiting, [](pid_t pid) {
      siginfo_t info{};
      int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      // si_pid stays 0 while the child runs. WNOWAIT leaves the zombie to its owner, and a failed
      // call counts as gone, since another thread may have reaped it.
      return rc != 0 || info.si_pid == pid;
    });
    if (!waiting.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return signalled;
}

}  // namespace kiv::process
