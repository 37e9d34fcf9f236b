#pragma once
// Fake `opencode` and `docker` programs written by the tests, and a loop to await the agent on.
//
// The fake opencode records its arguments, environment, working directory and standard input, then
// answers the credential listing from files the test writes, or acts out the scenario named by the
// instructions: "progress", "quiet", "exit3", "hang", "leftover", "write" (changed.txt in its working
// directory), "nest" (a .git directory in sub/ and a .git file in deep/x/), "top" (a .git directory
// in its working directory), "files N" (N empty files
// f000001… in its working directory), "lines N" (N lines at once), "paced N" (N lines a few
// milliseconds apart), "flood N SIZE" (N lines of SIZE bytes at once, the writer's pid in
// flood-writer, flood-done afterwards) or "errors N SIZE" (the same on standard error). The fake
// docker records its arguments, answers "info" (or hangs in it), and runs the fake opencode with the
// --env pairs and --workdir of a "run", the way the container would.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kiv-core/sha256.hpp"
#include "testing/proc.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::testing {

// Sets (or, with nullptr, unsets) a variable of this process for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Each record is its arguments separated by NUL bytes, ended by a line feed.
inline std::vector<std::vector<std::string>> read_records(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> record;
  std::string arg;
  for (char c : read_file(path)) {
    if (c == '\0') {
      record.push_back(arg);
      arg.clear();
    } else if (c == '\n' && arg.empty()) {
      out.push_back(record);
      record.clear();
    } else {
      arg.push_back(c);
    }
  }
  return out;
}

// The program copied to <root>/bin/opencode and the install.json that records it, as the command line's
// install leaves them; gives the copy's path.
inline std::filesystem::path write_managed_install(const std::filesystem::path& root,
                                                   const std::filesystem::path& program) {
  const auto binary = root / "bin" / "opencode";
  if (program != binary) write_file(binary, read_file(program), 0755);
  write_file(root / "install.json", R"({"root":")" + root.string() + R"(","binary":")" + binary.string() +
                                        R"(","version":"1.0.0","sha256":")" +
                                        core::sha256_hex(read_file(binary)) +
                                        R"(","source":"/src","installed_at":"2026-01-02T03:04:05Z"})");
  return binary;
}

class FakeTools {
 public:
  FakeTools() : dir_(temp_.path()) {
    std::filesystem::create_directories(workspace());
    write_file(opencode(), opencode_script(), 0755);
    write_file(bin() / "docker", docker_script(), 0755);
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path bin() const { return dir_ / "bin"; }  // holds the fake docker
  std::filesystem::path opencode() const { return dir_ / "managed" / "opencode"; }
  std::filesystem::path root() const { return dir_ / "home" / "agents" / "opencode"; }
  // Where write_managed_install(root(), opencode()) puts its copy.
  std::filesystem::path installed_opencode() const { return root() / "bin" / "opencode"; }
  std::filesystem::path workspace() const { return dir_ / "work"; }
  std::filesystem::path state(const std::string& name) const { return dir_ / "state" / name; }

  // The listing's output, status, or a listing that never ends.
  void auth(const std::string& out, const std::string& err = "", int status = 0) const {
    write_file(state("auth-out"), out);
    write_file(state("auth-err"), err);
    write_file(state("auth-status"), std::to_string(status));
  }
  void auth_hangs() const { write_file(state("auth-hang"), ""); }
  void docker_info_status(int status) const {
    write_file(state("docker-info-status"), std::to_string(status));
  }
  void docker_info_hangs() const { write_file(state("docker-info-hang"), ""); }

  std::vector<std::string> opencode_args() const {
    auto records = read_records(state("opencode-args"));
    return records.empty() ? std::vector<std::string>{} : records.back();
  }
  std::vector<std::vector<std::string>> docker_calls() const { return read_records(state("docker-args")); }
  bool opencode_started() const { return std::filesystem::exists(state("opencode-args")); }
  pid_t grandchild() const {
    auto text = read_file(state("grandchild"));
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

 private:
  // The start of both scripts: $s is the state directory, and the arguments go into its file `log`.
  std::string script_head(const std::string& log) const {
    return "#!/bin/sh\ns='" + (dir_ / "state").string() +
           "'\nmkdir -p \"$s\"\n"
           "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\n'; } >> \"$s/" +
           log + "\"\n";
  }

  std::string opencode_script() const {
    return script_head("opencode-args") +
           "env > \"$s/opencode-env\"; pwd -P > \"$s/opencode-cwd\"; readlink /proc/self/fd/0 > "
           "\"$s/opencode-stdin\"\n"
           "if [ \"$2\" = auth ]; then\n"
           "  [ -f \"$s/auth-hang\" ] && { sleep 300 & echo $! > \"$s/grandchild\"; wait; }\n"
           "  cat \"$s/auth-out\" 2>/dev/null; cat \"$s/auth-err\" >&2 2>/dev/null\n"
           "  exit $(cat \"$s/auth-status\" 2>/dev/null || echo 0)\n"
           "fi\n"
           "eval \"task=\\${$#}\"\n"
           "case \"$task\" in\n"
           "  progress)\n"
           "    printf '%s\\n' "
           "'{\"type\":\"step\",\"sessionID\":\"ses_first\",\"part\":{\"text\":\"one\"}}'\n"
           "    printf 'plain two\\r\\n'\n"
           "    printf '%s\\n' '{\"text\":\"\",\"sessionID\":\"ses_last\"}' '   '\n"
           "    printf '%s\\n' '{\"type\":\"done\",\"message\":\"three\"}'\n"
           "    echo 'a warning' >&2 ;;\n"
           "  quiet) ;;\n"
           "  exit3) echo failing; exit 3 ;;\n"
           "  hang) sleep 300 & echo $! > \"$s/grandchild\"; echo working; wait ;;\n"
           "  leftover) sleep 300 & echo $! > \"$s/grandchild\"; echo done ;;\n"
           "  write) echo changed > changed.txt; echo wrote ;;\n"
           "  nest) mkdir -p sub/.git deep/x && echo '[core]' > sub/.git/config && echo 'gitdir: /x' > "
           "deep/x/.git; echo nested ;;\n"
           "  top) mkdir .git && echo '[core]' > .git/config; echo topped ;;\n"
           "  files\\ *) seq -f 'f%06.0f' \"${task#files }\" | xargs touch; echo made ;;\n"
           "  errors\\ *) set -- ${task#errors }; line=$(printf '%*s' \"$2\" '' | tr ' ' e)\n"
           "    yes \"$line\" | head -n \"$1\" >&2; echo erred ;;\n"
           "  lines\\ *) seq \"${task#lines }\" ;;\n"
           "  flood\\ *) set -- ${task#flood }; line=$(printf '%*s' \"$2\" '' | tr ' ' x)\n"
           "    yes \"$line\" | head -n \"$1\" & echo $! > \"$s/flood-writer\"; wait $!; touch "
           "\"$s/flood-done\" ;;\n"
           "  paced\\ *) i=1; while [ $i -le \"${task#paced }\" ]; do echo \"line $i\"; sleep 0.005; "
           "i=$((i+1)); done ;;\n"
           "esac\n";
  }

  std::string docker_script() const {
    return script_head("docker-args") +
           "case \"$1\" in\n"
           "  info) [ -f \"$s/docker-info-hang\" ] && { sleep 300 & echo $! > \"$s/grandchild\"; wait; }\n"
           "    exit $(cat \"$s/docker-info-status\" 2>/dev/null || echo 0) ;;\n"
           "  rm) exit 0 ;;\n"
           "esac\n"
           "shift\n"
           "while [ $# -gt 0 ]; do\n"
           "  case \"$1\" in\n"
           "    --env) export \"$2\"; shift 2 ;;\n"
           "    --workdir) cd \"$2\" || exit 125; shift 2 ;;\n"
           "    --name|--user|--volume|--mount|--network) shift 2 ;;\n"
           "    --entrypoint) shift 3; break ;;\n"
           "    *) shift ;;\n"
           "  esac\n"
           "done\n"
           "exec '" +
           opencode().string() + "' \"$@\"\n";
  }

  TempDir temp_;
  std::filesystem::path dir_;
};

// Runs the coroutine to its end on a loop of its own and gives what it returned.
template <class Awaitable>
auto await_on_loop(Awaitable awaitable) {
  boost::asio::io_context io;
  using T = typename Awaitable::value_type;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(awaitable), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(value));
  });
  io.run();
  return std::move(*out);
}

}  // namespace kiv::testing
