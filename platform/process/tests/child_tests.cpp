/*
 * Starts real programs and checks what they receive from spawn and how a Child is waited for,
 * killed and released. The spawn tests let the program itself report its arguments, environment,
 * directory or signal state, mostly through output_of, which needs a successful exit within 10 s.
 * The Child tests use long sleeps as targets and often a shell that echoes the pid of a background
 * process, so that a kill can be followed to the grandchild. Effects that come with a delay are
 * polled with eventually.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "process/run.hpp"
#include "testing/proc.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::process {
namespace {

using namespace std::chrono_literals;
using testing::alive;
using testing::eventually;
using testing::exists;
using testing::TempDir;

// Output of a command run to its end with standard output piped.
std::string output_of(Command command) {
  command.out = Stdio::pipe;
  auto done = run(command, 10s);
  // error() may be called only on a failed result, hence the choice before the message is built.
  EXPECT_TRUE(done) << (done ? "" : done.error().message());
  if (!done) return {};
  EXPECT_TRUE(done->status.success()) << done->status.text();
  return done->out;
}

// Each NUL ends one piece, so "a\0\0" gives "a" and an empty string; text after the last NUL is
// dropped.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Reads one line (the pid a script echoes) from a child's standard output.
pid_t read_pid(Child& child) {
  std::string line;
  char c;
  while (true) {
    auto got = child.out().read_some({&c, 1}, 5s);
    // An error, a timeout and the end of the stream are tested before c, which holds a character
    // only after a read of one byte.
    if (!got || !*got || **got == 0 || c == '\n') break;
    line += c;
  }
  return line.empty() ? -1 : static_cast<pid_t>(std::stoi(line));
}

TEST(ExitStatus, Text) {
  struct Case {
    ExitStatus status;
    std::string text;
  };
  // The two middle values sit on either side of the switch in form: 0x7fffffff is the largest code
  // printed in decimal, 0x80000000 the first in hexadecimal.
  const Case cases[] = {
      {{.code = 0}, "exit code: 0"},
      {{.code = 3}, "exit code: 3"},
      {{.code = 255}, "exit code: 255"},
      {{.code = 0x7fffffff}, "exit code: 2147483647"},
      {{.code = static_cast<int>(0x80000000u)}, "exit code: 0x80000000"},
      {{.code = static_cast<int>(0xC0000005u)}, "exit code: 0xc0000005"},
      {{.signal = SIGKILL}, "signal: 9 (SIGKILL)"},
      {{.signal = SIGSEGV, .core_dumped = true}, "signal: 11 (SIGSEGV) (core dumped)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status.text(), c.text);
  EXPECT_TRUE(ExitStatus{}.success());
  // The code is still 0 here, so the signal alone has to rule out success.
  EXPECT_FALSE(ExitStatus{.signal = SIGTERM}.success());
}

TEST(Spawn, PassesEveryArgumentAsItStands) {
  TempDir dir;
  Command command;
  // The script ends each argument with a NUL, the one byte an argument cannot hold, so empty
  // arguments and the one with a line break come back unchanged.
  command.program = dir.script("args", R"(for a in "$@"; do printf '%s\0' "$a"; done)");
  // A shell would split, expand or run several of these; they survive only if none sits between
  // spawn and the program.
  command.args = {"", "two words", "it's", "\"quoted\"", "$HOME", "; rm -rf /", "a\nb", "*", "\\", "ünï"};
  EXPECT_EQ(split_nul(output_of(command)), command.args);
}

TEST(Spawn, FindsProgramsOnPath) {
  TempDir dir;
  dir.script("first/tool", "exit 9", 0644);                             // not executable: skipped
  std::filesystem::create_directories(dir.path() / "second" / "tool");  // a directory: skipped
  dir.script("third/tool", "echo third");
  // The "::" adds an empty entry, which the search must also get past before it reaches the third
  // directory.
  const std::string path = (dir.path() / "first").string() + "::" + (dir.path() / "second").string() + ":" +
                           (dir.path() / "third").string();

  Command found;
  found.program = "tool";
  // The PATH given to the child is also the one searched for the program, so this process's own
  // PATH plays no part.
  found.env = {{"PATH", path}};
  EXPECT_EQ(output_of(found), "third\n");

  Command missing = found;
  missing.program = "no-such-tool";
  auto child = spawn(missing);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);

  // A relative path with a "/" is taken from this process's directory, not the child's.
  Command relative;
  relative.program = std::filesystem::relative(dir.path() / "third" / "tool").string();
  relative.cwd = "/";
  EXPECT_EQ(output_of(relative), "third\n");
}

TEST(Spawn, RefusesWhatCannotBePassed) {
  struct Case {
    const char* what;
    Command command;
    std::errc error;
  };
  // Each case must fail in spawn itself, with its own error, and not as a child that starts and
  // exits badly.
  const Case cases[] = {
      {"empty program", {.program = ""}, std::errc::no_such_file_or_directory},
      {"NUL in an argument",
       {.program = "/bin/true", .args = {std::string("a\0b", 3)}},
       std::errc::invalid_argument},
      {"= in a name", {.program = "/bin/true", .env = {{"A=B", "c"}}}, std::errc::invalid_argument},
      {"empty name", {.program = "/bin/true", .env = {{"", "c"}}}, std::errc::invalid_argument},
      {"NUL in a value",
       {.program = "/bin/true", .env = {{"A", std::string("\0", 1)}}},
       std::errc::invalid_argument},
      {"missing directory",
       {.program = "/bin/true", .cwd = "/no/such/dir"},
       std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    auto child = spawn(c.command);
    ASSERT_FALSE(child) << c.what;
    EXPECT_EQ(child.error(), c.error) << c.what;
  }
}

TEST(Spawn, AddsToOrReplacesTheEnvironment) {
  ::setenv("KIV_PROCESS_TEST_INHERITED", "kept", 1);
  ::setenv("KIV_PROCESS_TEST_REPLACED", "old", 1);
  Command command;
  command.program = "/usr/bin/env";
  command.env = {{"KIV_PROCESS_TEST_REPLACED", "new"}, {"KIV_PROCESS_TEST_ADDED", "a b=c"}};
  std::string env = output_of(command);
  EXPECT_NE(env.find("\nKIV_PROCESS_TEST_INHERITED=kept\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nKIV_PROCESS_TEST_ADDED=a b=c\n"), std::string::npos) << env;
  EXPECT_NE(env.find("KIV_PROCESS_TEST_REPLACED=new\n"), std::string::npos) << env;
  // The old pair must be gone, not merely followed by the new one: with a duplicate name, the
  // program would decide which value counts.
  EXPECT_EQ(env.find("KIV_PROCESS_TEST_REPLACED=old"), std::string::npos) << env;

  command.inherit_env = false;
  // Of two pairs with the same name the later one wins, and an empty value is still passed. With
  // nothing inherited, these two lines are the entire output.
  command.env = {{"ONLY", "1"}, {"ONLY", "2"}, {"OTHER", ""}};
  EXPECT_EQ(output_of(command), "ONLY=2\nOTHER=\n");
  ::unsetenv("KIV_PROCESS_TEST_INHERITED");
  ::unsetenv("KIV_PROCESS_TEST_REPLACED");
}

TEST(Spawn, ProgramsSecretsAreNotInherited) {
  // The last name shows that the rule goes by pattern and not by a fixed list. The two variables
  // set below each match half of it, one with "KIV_" and one with "TOKEN", and have to pass.
  const char* secrets[] = {"KIV_LOCAL_TOKEN", "KIV_ENROLLMENT_TOKEN", "KIV_SESSION_TOKEN",
                           "KIV_VOICE_PROVIDER_TOKEN"};
  for (const char* name : secrets) ::setenv(name, "secret", 1);
  ::setenv("KIV_PROCESS_TEST_SETTING", "kept", 1);
  ::setenv("TOKEN_OF_ANOTHER_PROGRAM", "kept", 1);
  Command command;
  command.program = "/usr/bin/env";
  std::string env = output_of(command);
  for (const char* name : secrets) EXPECT_EQ(env.find(name), std::string::npos) << env;
  EXPECT_NE(env.find("\nKIV_PROCESS_TEST_SETTING=kept\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nTOKEN_OF_ANOTHER_PROGRAM=kept\n"), std::string::npos) << env;

  // What a child must have is passed to it by name.
  command.env = {{"KIV_LOCAL_TOKEN", "given"}};
  env = output_of(command);
  EXPECT_NE(env.find("KIV_LOCAL_TOKEN=given\n"), std::string::npos) << env;
  // Giving one token by name must not let the others through: all four are still set to "secret"
  // in this process.
  EXPECT_EQ(env.find("=secret"), std::string::npos) << env;
  for (const char* name : secrets) ::unsetenv(name);
  ::unsetenv("KIV_PROCESS_TEST_SETTING");
  ::unsetenv("TOKEN_OF_ANOTHER_PROGRAM");
}

TEST(Spawn, RunsInTheGivenDirectoryWithNullInput) {
  TempDir dir;
  Command command;
  command.program = "/bin/sh";
  // The output shows the directory with links resolved, then the target of descriptor 0. cat
  // returns at once because the null device is at its end from the start; an inherited terminal
  // could hang here.
  command.args = {"-c", "pwd -P; readlink /proc/self/fd/0; cat; echo end"};
  command.cwd = dir.path();
  EXPECT_EQ(output_of(command), dir.path().string() + "\n/dev/null\nend\n");
}

TEST(Spawn, ChildInheritsNoDescriptorButTheStandardThree) {
  // Descriptors this process left inheritable, as libraries and event loops do.
  int file = ::open("/dev/null", O_RDONLY);
  // Neither this socket nor the file above asks for close-on-exec, so a plain fork and exec would
  // hand both to the child.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(sock, 0);
  // Another child's pipes are open too while this one starts.
  Command other{.program = "/bin/sleep", .args = {"30"}, .in = Stdio::pipe, .out = Stdio::pipe};
  auto first = spawn(other);
  ASSERT_TRUE(first);

  Command command{
      .program = "/bin/sleep", .args = {"30"}, .in = Stdio::pipe, .out = Stdio::pipe, .err = Stdio::pipe};
  auto child = spawn(command);
  ASSERT_TRUE(child);
  // The dynamic loader holds a descriptor for a moment while the program starts; a leaked one stays.
  const std::set<std::string> standard{"0", "1", "2"};
  // The first child is checked as well, for it was started with the same two descriptors open.
  for (pid_t pid : {child->pid(), first->pid()}) {
    EXPECT_TRUE(eventually([&] { return testing::open_descriptors(pid) == standard; }))
        << ::testing::PrintToString(testing::open_descriptors(pid));
  }
  ::close(file);
  ::close(sock);
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // Ignored signals and the blocked mask both survive exec, so a child would start with this state
  // unless it were reset. SIGPIPE and SIGHUP cover the ignored ones, SIGUSR1 and SIGTERM the mask.
  struct sigaction ignore{}, old_pipe{}, old_hup{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  Command command{.program = "/bin/grep", .args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}};
  // output_of reports failures without throwing or ending the test, so the restoring calls below
  // are reached and later tests see the old signal state. The assertions that can return early
  // come after them.
  std::string seen = output_of(command);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  // glibc keeps its own two internal signals (32 and 33, below SIGRTMIN) ignored in the child; no
  // program can use them through glibc. Everything else is at its default.
  ASSERT_EQ(seen.substr(0, 25), "SigBlk:\t0000000000000000\n") << seen;
  ASSERT_EQ(seen.substr(25, 8), "SigIgn:\t") << seen;
  // The digits start at 33: a first line of 8 + 16 + 1 characters, then 8 for the second label.
  // Signal n is bit n - 1, so 32 and 33 are bits 31 and 32, together 0x180000000.
  EXPECT_EQ(std::stoull(seen.substr(33, 16), nullptr, 16) & ~0x180000000ull, 0u) << seen;
}

TEST(Child, ExitChecksWaitsAndStatuses) {
  TempDir dir;
  auto sleeper = spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper);
  // The outer result says whether the check worked, the inner optional whether the child has
  // ended; a running child is a success holding nothing.
  auto now = sleeper->try_wait();
  ASSERT_TRUE(now);
  EXPECT_FALSE(*now);
  auto start = std::chrono::steady_clock::now();
  auto bounded = sleeper->wait_for(150ms);
  ASSERT_TRUE(bounded);
  EXPECT_FALSE(*bounded);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_TRUE(sleeper->running());

  ASSERT_TRUE(sleeper->kill());
  // kill() only sends the signal; the status comes from this wait, which also reaps the child.
  auto killed = sleeper->wait();
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->text(), "signal: 9 (SIGKILL)");
  EXPECT_FALSE(sleeper->running());
  EXPECT_TRUE(sleeper->kill()) << "a child that has ended counts as killed";
  EXPECT_FALSE(exists(sleeper->pid())) << "reaped";

  auto three = spawn({.program = dir.script("three", "exit 3")});
  ASSERT_TRUE(three);
  auto status = three->wait_for(5s);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, ExitStatus{.code = 3});
  // The child was reaped by wait_for, so a second waitpid could not give this answer; it has to
  // come from the Child.
  EXPECT_EQ(three->try_wait().value(), ExitStatus{.code = 3}) << "the status is kept";
}

TEST(Child, KillReachesTheWholeGroupOnlyWhenItHasOne) {
  TempDir dir;
  // The shell stays in wait as the parent of the sleep, which gives one child and one grandchild
  // to tell apart.
  const std::string parent = dir.script("parent", "sleep 300 & echo $!; wait");
  for (bool own_group : {true, false}) {
    auto child = spawn({.program = parent, .out = Stdio::pipe, .own_group = own_group});
    ASSERT_TRUE(child);
    // Reading the pid also makes sure the grandchild exists before the kill; an earlier kill could
    // hit the shell before it had started anything.
    pid_t grandchild = read_pid(*child);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(child->kill());
    ASSERT_TRUE(child->wait());
    // Without a group the grandchild outlives its parent, so the test has to end it itself.
    if (own_group) {
      EXPECT_TRUE(eventually([&] { return !alive(grandchild); })) << "grandchild left running";
    } else {
      EXPECT_TRUE(alive(grandchild)) << "without a group of its own only the child is killed";
      ::kill(grandchild, SIGKILL);
    }
  }
}

TEST(Child, ReleaseKillsAndReapsUnlessDetached) {
  TempDir dir;
  pid_t pid = -1, grandchild = -1;
  {
    // The end of this block releases the Child without a wait, so the kill and the reaping must
    // follow from that alone.
    auto child = spawn({.program = dir.script("parent", "sleep 300 & echo $!; wait"),
                        .out = Stdio::pipe,
                        .own_group = true});
    ASSERT_TRUE(child);
    pid = child->pid();
    grandchild = read_pid(*child);
  }
  EXPECT_TRUE(eventually([&] { return !exists(pid); })) << "killed and reaped in the background";
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));

  // Without the mark, or detached, the child runs on and is still reaped when it ends.
  const auto marker = dir.path() / "done";
  for (bool detach : {false, true}) {
    // A file left by the first round would satisfy the second one too early.
    std::filesystem::remove(marker);
    // The 0.2 s leave time to release the child before it writes the marker, so the marker proves
    // that it ran on afterwards.
    Command late{.program = "/bin/sh", .args = {"-c", "sleep 0.2; touch " + marker.string()}};
    late.kill_on_release = detach;  // detach() clears the mark itself
    auto child = spawn(late);
    ASSERT_TRUE(child);
    pid = child->pid();
    if (detach) {
      child->detach();
      EXPECT_FALSE(child->valid());
    } else {
      *child = Child{};
    }
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    EXPECT_TRUE(eventually([&] { return !exists(pid); })) << "zombie left behind";
  }
}

TEST(Child, KillAllChildrenStopsThoseMarkedForIt) {
  TempDir dir;
  const std::string parent = dir.script("parent", "sleep 300 & echo $!; wait");
  auto a = spawn({.program = parent, .out = Stdio::pipe, .own_group = true});
  auto b = spawn({.program = "/bin/sleep", .args = {"300"}});
  auto spared = spawn({.program = "/bin/sleep", .args = {"300"}, .kill_on_release = false});
  ASSERT_TRUE(a && b && spared);
  pid_t grandchild = read_pid(*a);

  // `a` and `b` make the two; `spared` gave up the mark with kill_on_release false.
  EXPECT_GE(kill_all_children(), 2u);
  // `a` and `b` are checked without polling, so both must have ended when the call returns. They
  // are not yet reaped, as the wait below shows, so alive has to be false for a zombie too. The
  // grandchild gets time, as it is no child of this process.
  EXPECT_FALSE(alive(a->pid()));
  EXPECT_FALSE(alive(b->pid()));
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
  EXPECT_TRUE(alive(spared->pid()));
  EXPECT_EQ(a->wait().value().signal, SIGKILL) << "its owner still reaps it";
  // Releasing `spared` would not kill it, so without this line its sleep would outlast the test.
  ASSERT_TRUE(spared->kill());
}

}  // namespace
}  // namespace kiv::process
