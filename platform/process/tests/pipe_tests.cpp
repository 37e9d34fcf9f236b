/*
 * Tests the pipe ends of a spawned child against real programs: one that echoes, one that is slow,
 * one that never reads and one that has already gone. A read gives two layers, unwrapped in order:
 * the outer one is an error or a result, and the inner one is empty when the time ran out. A count
 * of 0 inside both is the end of the stream, so a timeout and an end cannot be confused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "process/child.hpp"
#include "testing/proc.hpp"
#include "testing/temp_dir.hpp"

namespace kiv::process {
namespace {

using namespace std::chrono_literals;

TEST(Pipe, CarriesBytesBothWays) {
  auto child = spawn({.program = "/bin/cat", .in = Stdio::pipe, .out = Stdio::pipe});
  ASSERT_TRUE(child);
  // More than a pipe holds, so writing and reading must overlap.
  std::string sent(3 * 1024 * 1024 + 17, '\0');
  // The bytes run 0, 31, 62 and so on, repeating every 251. The buffer's 65536 is no multiple of
  // 251, so a lost or doubled full buffer shifts the pattern and shows in the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 % 251);
  // cat ends only when its input does: closing `in` after the last byte is what finally makes the
  // read loop see 0.
  std::thread writer([&] {
    EXPECT_TRUE(child->in().write_all(sent));
    child->in().close();
  });
  std::string received;
  char buffer[65536];
  while (true) {
    auto got = child->out().read_some(buffer);
    ASSERT_TRUE(got && *got);
    if (**got == 0) break;
    received.append(buffer, **got);
  }
  writer.join();
  EXPECT_EQ(received.size(), sent.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(received == sent);
  EXPECT_TRUE(child->wait().value().success());
}

TEST(Pipe, ReadWaitsAtMostTheGivenTime) {
  auto child = spawn({.program = "/bin/sh", .args = {"-c", "sleep 0.3; echo hi"}, .out = Stdio::pipe});
  ASSERT_TRUE(child);
  char buffer[16];
  auto start = std::chrono::steady_clock::now();
  // 50 ms pass well before the shell's 0.3 s sleep is over, so the result is present but empty,
  // not an error.
  auto nothing = child->out().read_some(buffer, 50ms);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The read that timed out took nothing from the stream, so the whole line is still to come. The
  // buffer has no terminator; the count gives the length.
  auto line = child->out().read_some(buffer, 5s);
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(std::string(buffer, **line), "hi\n");
  auto end = child->out().read_some(buffer, 5s);
  ASSERT_TRUE(end && *end);
  EXPECT_EQ(**end, 0u) << "end of stream";
}

TEST(Pipe, ABoundedWriteToAReaderThatTakesNothingEndsInTime) {
  auto child = spawn({.program = "/bin/sleep", .args = {"30"}, .in = Stdio::pipe});
  ASSERT_TRUE(child);
  const auto start = std::chrono::steady_clock::now();
  // 1 << 20 is 1048576 bytes, more than the pipe takes by default, and sleep never reads, so the
  // write cannot finish.
  auto wrote = child->in().write_all(std::string(1 << 20, 'x'), 200ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), std::errc::timed_out);
  // The lower bound shows that the write really waited; the upper one leaves room for a busy
  // machine.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(::fcntl(child->in().fd(), F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks again";
  EXPECT_TRUE(child->kill());
}

TEST(Pipe, WritingToAGoneReaderIsAnErrorNotASignal) {
  // The default action is set explicitly because an ignored SIGPIPE may be inherited, and the test
  // would then pass without proving anything.
  struct sigaction deflt{}, old{};
  deflt.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &deflt, &old);  // SIGPIPE would end this test process

  auto child = spawn({.program = "/bin/true", .in = Stdio::pipe});
  ASSERT_TRUE(child);
  // Waiting first makes sure the reader's end is closed; a write before that could land in the
  // pipe's buffer and succeed.
  ASSERT_TRUE(child->wait().value().success());
  auto wrote = child->in().write_all(std::string(1 << 20, 'x'));
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), std::errc::broken_pipe);
  EXPECT_FALSE(child->in().write_all("again"));

  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE left waiting";
  sigset_t mask;
  // With a null set the call changes nothing and only reads the current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "the mask is restored";
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace kiv::process
