/*
 * Tests run() end to end with small shell scripts: gathering output, enforcing a time limit and
 * reporting a failed start. The time limit covers the output as well as the process, so a
 * descendant that keeps the streams open counts as unfinished work. Scripts and pid files live in
 * a temporary directory, and the pid a script writes there lets the test check that its grandchild
 * is gone too.
 */
#include <gtest/gtest.h>

#include <string>

#include "process/run.hpp"
#include "testing/proc.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::process {
namespace {

using namespace std::chrono_literals;
using testing::alive;
using testing::eventually;
using testing::TempDir;

TEST(Run, CollectsBothStreamsAndTheStatus) {
  TempDir dir;
  // Standard error fills up first: reading the streams one after the other would hang.
  Command command{.program = dir.script("noisy",
                                        "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
                                        "head -c 1000000 /dev/zero | tr '\\0' o\n"
                                        "exit 4"),
                  .out = Stdio::pipe,
                  .err = Stdio::pipe};
  auto done = run(command, 10s);
  ASSERT_TRUE(done) << done.error().message();
  // A non-zero exit comes back as a value with the output beside it, not as an error.
  EXPECT_EQ(done->status, ExitStatus{.code = 4});
  EXPECT_EQ(done->out, std::string(1000000, 'o'));
  EXPECT_EQ(done->err, std::string(1000000, 'e'));

  // Without pipes or a time limit the call still gives a status, and the output is empty.
  auto quiet = run({.program = "/bin/true"});
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->status.success());
  EXPECT_TRUE(quiet->out.empty());
}

TEST(Run, TimeLimitKillsTheGroup) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string body;
  };
  // A child that hangs, and one that exits at once but leaves a grandchild holding its output.
  const Case cases[] = {
      {"hanging", "sleep 300 & echo $! > " + (dir.path() / "pid").string() + "; wait"},
      {"leftover", "sleep 300 & echo $! > " + (dir.path() / "pid").string() + "; exit 0"},
  };
  for (const auto& c : cases) {
    // Otherwise the second case could read the pid of the first case's grandchild, which is
    // already dead, and pass wrongly.
    std::filesystem::remove(dir.path() / "pid");
    // The background sleep joins the script's own group, so it can be reached through the group
    // even after the shell has exited.
    Command command{
        .program = dir.script(c.what, c.body), .out = Stdio::pipe, .err = Stdio::pipe, .own_group = true};
    auto start = std::chrono::steady_clock::now();
    auto done = run(command, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    // In the second case the shell exits with 0 at once, but sleep has inherited both pipes and no
    // end of stream comes, so this must time out as well.
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), std::errc::timed_out) << c.what;
    EXPECT_GE(took, 300ms) << c.what;
    EXPECT_LT(took, 2s) << c.what;
    // The script writes the pid right at its start, long before the 300 ms are over. The temporary
    // stream lives until the end of this full expression, and stoi stops at the newline.
    pid_t grandchild = std::stoi(std::string(
        std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(dir.path() / "pid")), {}));
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); })) << c.what;
  }
}

// A program that cannot be started gives the system's error, not the exit status of a child.
TEST(Run, StartFailureIsReported) {
  auto done = run({.program = "/no/such/program"}, 1s);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kiv::process
