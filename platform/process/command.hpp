#pragma once
// What to start: a program and its argument list (never a shell), environment, working directory,
// standard streams and process group.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::process {

enum class Stdio : std::uint8_t {
  null,     // the null device
  pipe,     // a pipe whose other end the parent gets
  inherit,  // this process's own stream
};

// Whether a variable of this process stays out of every child's inherited environment: the tokens of
// the kiv programs (KIV_LOCAL_TOKEN, KIV_ENROLLMENT_TOKEN, a session token), every "KIV_" name that
// holds "TOKEN".
bool is_withheld_variable(std::string_view name);

struct Command {
  // A path (relative ones from this process's working directory), or a name without "/" looked up
  // on PATH (the child's PATH when the command sets one, else this process's).
  std::string program;
  std::vector<std::string> args;  // after the program name, each passed as it stands
  // Variables added to this process's environment (a pair replaces a variable of the same name);
  // with `inherit_env` false they are the child's whole environment. The programs' secrets are never
  // inherited (is_withheld_variable); a child that needs one is given it here.
  std::vector<std::pair<std::string, std::string>> env;
  bool inherit_env = true;
  std::optional<std::filesystem::path> cwd;  // none: this process's
  Stdio in = Stdio::null;
  Stdio out = Stdio::null;
  Stdio err = Stdio::null;
  // The child leads a process group of its own; kills then reach every process in it.
  bool own_group = false;
  // Releasing the child while it still runs kills it (its group, with `own_group`).
  bool kill_on_release = true;
};

}  // namespace kiv::process
