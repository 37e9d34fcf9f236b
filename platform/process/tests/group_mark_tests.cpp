/*
 * Starts real shell process groups to check when a recorded group may be killed: kill_marked_group
 * must end it while the mark still fits, and leave it alone once the start time or the boot
 * differs. Each round starts a leader with a background sleeper, learns the sleeper's pid from a
 * file, takes the mark while the leader lives, then alters the mark or lets the leader end.
 * Whether the sleeper survives is the proof, since the return value alone would not show whom a
 * signal reached.
 */
#include <gtest/gtest.h>

#include "process/child.hpp"
#include "process/group_mark.hpp"
#include "testing/proc.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::process {
namespace {

using testing::alive;
using testing::eventually;

// A group of its own whose leader keeps a member: "sleep" in the background, its pid in `pid_file`;
// the leader waits for it, or with `leave` ends once `pid_file`.go exists and leaves it behind.
Child group_with_member(const std::filesystem::path& pid_file, bool leave) {
  Command command;
  command.program = "/bin/sh";
  const std::string go = pid_file.string() + ".go";
  // `$!` is the pid of the background sleep, and the newline that echo adds tells member() that
  // the number is complete.
  command.args = {"-c", "sleep 300 & echo $! > '" + pid_file.string() + "'; " +
                            (leave ? "while [ ! -e '" + go + "' ]; do sleep 0.01; done" : "wait")};
  command.own_group = true;
  command.kill_on_release = false;
  auto child = spawn(command);
  EXPECT_TRUE(child);
  return std::move(*child);
}

// The shell creates the file before echo writes to it, so an empty text or one without its newline
// is read again. Gives -1 when no complete pid turns up in time.
pid_t member(const std::filesystem::path& pid_file) {
  pid_t pid = -1;
  EXPECT_TRUE(eventually([&] {
    auto text = testing::read_file(pid_file);
    if (text.empty() || text.back() != '\n') return false;
    pid = static_cast<pid_t>(std::stol(text));
    return true;
  }));
  return pid;
}

TEST(GroupMark, EndsTheMarkedGroupOnly) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    bool leave;                              // the leader ends first
    // Editing the record imitates a reused pid or a reboot without having to cause one.
    std::function<void(GroupMark&)> change;  // what the record says otherwise
    bool killed;
  };
  const Case cases[] = {
      {"the group as marked", false, [](GroupMark&) {}, true},
      {"a leader gone with a member left", true, [](GroupMark&) {}, true},
      {"another start time: another process", false, [](GroupMark& m) { m.started += 1; }, false},
      {"another boot", false, [](GroupMark& m) { m.boot = "another-boot"; }, false},
  };
  for (const auto& c : cases) {
    const auto pid_file = dir.path() / "member";
    // A pid left from the round before would satisfy member() at once, and the checks would then
    // watch the wrong process.
    std::filesystem::remove(pid_file);
    auto leader = group_with_member(pid_file, c.leave);
    const pid_t sleeper = member(pid_file);
    // The mark needs a living leader, which is why a leader that is to leave first waits for the
    // .go file.
    auto mark = mark_group(leader.pid());
    ASSERT_TRUE(mark) << c.what;
    EXPECT_EQ(mark->group, leader.pid());
    if (c.leave) {
      testing::write_file(pid_file.string() + ".go", "");
      // Once the leader is reaped only the sleeper is left in the group, and it keeps the group id
      // in use.
      ASSERT_TRUE(leader.wait()) << c.what;
    }
    c.change(*mark);
    EXPECT_EQ(kill_marked_group(*mark), c.killed) << c.what;
    if (c.killed) {
      EXPECT_TRUE(eventually([&] { return !alive(sleeper); })) << c.what;
    } else {
      // The group must still be there, so the test then kills it by hand: a negative pid addresses
      // the whole group, and the sleeper would otherwise run on for 300 seconds.
      EXPECT_TRUE(alive(sleeper)) << c.what;
      ::kill(-leader.pid(), SIGKILL);
    }
    (void)leader.wait_for(std::chrono::seconds(5));
  }

  // A group that has ended altogether: nothing to signal.
  const auto pid_file = dir.path() / "member";
  std::filesystem::remove(pid_file);
  auto leader = group_with_member(pid_file, false);
  member(pid_file);
  auto mark = mark_group(leader.pid());
  ASSERT_TRUE(mark);
  ASSERT_TRUE(leader.kill());
  ASSERT_TRUE(leader.wait());
  // A member may still be on its way out at the first call, so the call is repeated until it finds
  // nothing to signal.
  EXPECT_TRUE(eventually([&] { return !kill_marked_group(*mark); }));
  EXPECT_FALSE(mark_group(leader.pid())) << "no leader, no mark";
}

}  // namespace
}  // namespace kiv::process
