/*
 * Records a process group from /proc and later kills it only if the record still fits. mark_group
 * stores the leader's start time and the boot id; kill_marked_group reads both again, and searches
 * /proc for other members when the leader is gone.
 */
#include "process/group_mark.hpp"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kiv::process {

namespace {

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

struct StatLine {
  pid_t group = 0;
  std::uint64_t started = 0;
};

// The process group (field 5) and start time (field 22) of /proc/<pid>/stat, read after the command
// name, which may hold blanks and parentheses.
std::optional<StatLine> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The last ")" ends the command name, even when the name itself holds one, as in "(a) b)".
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  long long parent = 0, group = 0;
  fields >> state >> parent >> group;
  std::string skip;
  for (int i = 6; i < 22; ++i) fields >> skip;  // fields 6 to 21
  std::uint64_t started = 0;
  fields >> started;
  // A short or malformed line fails the stream, and a zombie or dead process counts as gone.
  if (!fields || state == "Z" || state == "X") return std::nullopt;
  return StatLine{static_cast<pid_t>(group), started};
}

bool group_has_members(pid_t group) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_stat(static_cast<pid_t>(std::stoll(name)));
    if (stat && stat->group == group) return true;
  }
  return false;
}

}  // namespace

std::optional<GroupMark> mark_group(pid_t leader) {
  auto stat = read_stat(leader);
  if (!stat) return std::nullopt;
  return GroupMark{leader, stat->started, boot_id()};
}

bool kill_marked_group(const GroupMark& mark) {
  // Ids 0 and 1 must not reach kill(): -0 means the caller's own group and -1 every process it may
  // signal.
  if (mark.group <= 1 || mark.boot.empty() || mark.boot != boot_id()) return false;
  if (auto leader = read_stat(mark.group)) {
    // The number now leads another process: the marked group is long gone.
    if (leader->started != mark.started) return false;
  } else if (!group_has_members(mark.group)) {
    return false;
  }
  // The negative id addresses the whole group.
  return ::kill(-mark.group, SIGKILL) == 0 || errno != ESRCH;
}

}  // namespace kiv::process
