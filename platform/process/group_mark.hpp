#pragma once
// A process group put on record so that another run of this program can end it: its id, its leader's
// start time and the boot it ran in, which together tell it apart from a later group that was given
// the same number.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kiv::process {

struct GroupMark {
  pid_t group = 0;            // the leader's pid, which is the group's id
  std::uint64_t started = 0;  // the leader's start, in clock ticks after boot
  std::string boot;           // the boot it ran in
};

// The mark of the group `leader` leads; none once the leader is gone.
std::optional<GroupMark> mark_group(pid_t leader);

// Kills (SIGKILL) what is left of the marked group: when the boot is the same and either its leader
// still runs with the same start time, or the leader has ended and other members of the group remain
// (a group's id is not given to another leader while any member lives). True when it signalled.
bool kill_marked_group(const GroupMark& mark);

}  // namespace kiv::process
