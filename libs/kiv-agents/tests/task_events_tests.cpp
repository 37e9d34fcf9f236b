#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <vector>

#include "kiv-agents/task_events.hpp"
#include "testing/event_deadline.hpp"

namespace kiv::agents {
namespace {

namespace asio = boost::asio;

api::AgentEvent progress(std::string text) {
  return api::AgentProgress{"t", std::move(text), {}};
}

std::string text_of(const api::AgentEvent& e) {
  return std::get<api::AgentProgress>(e).text;
}

TEST(TaskEvents, DeliversInOrderAndClosesWithTheLastSender) {
  asio::io_context io;
  auto [sender, receiver] = make_task_events(io.get_executor());
  std::vector<std::string> got;
  bool closed = false;
  asio::co_spawn(
      io,
      [&, receiver = std::move(receiver)]() mutable -> asio::awaitable<void> {
        while (auto event = co_await receiver.recv()) got.push_back(text_of(*event));
        closed = true;
      },
      asio::detached);
  // Senders on other threads, copies of one another; sending never waits.
  {
    auto copy = sender;
    std::thread a([s = std::move(sender)] {
      for (int i = 0; i < 1000; ++i) s.send(progress("a" + std::to_string(i)));
    });
    std::thread b([s = copy] {
      for (int i = 0; i < 1000; ++i) s.send(progress("b" + std::to_string(i)));
    });
    a.join();
    b.join();
    // Every event taken, the receiver waits for more: a sender is still alive.
    const auto until = std::chrono::steady_clock::now() + testing::kEventDeadline;
    while (got.size() < 2000 && std::chrono::steady_clock::now() < until)
      io.run_one_for(std::chrono::milliseconds(10));
    ASSERT_EQ(got.size(), 2000u);
    EXPECT_FALSE(closed) << "a sender is still alive";
  }
  io.run();
  EXPECT_TRUE(closed);
  ASSERT_EQ(got.size(), 2000u);
  int next_a = 0, next_b = 0;
  for (const auto& t : got) {
    int& next = t[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(t.substr(1), std::to_string(next++)) << "each sender's events keep their order";
  }
}

TEST(TaskEvents, SendingWithoutReceiverDropsTheEvent) {
  asio::io_context io;
  auto [sender, receiver] = make_task_events(io.get_executor());
  EXPECT_TRUE(sender.send(progress("kept")));
  EXPECT_EQ(text_of(*receiver.try_recv()), "kept");
  EXPECT_FALSE(receiver.try_recv());
  {
    auto gone = std::move(receiver);
  }
  EXPECT_FALSE(sender.send(progress("dropped")));
  EXPECT_FALSE(TaskEventSender{}.send(progress("nowhere")));
}

// A sender that waits for room holds at the capacity until the receiver takes events, and is let go
// with false once the receiver is gone; nothing it sent is lost meanwhile.
TEST(TaskEvents, WaitingSendersHoldAtTheCapacity) {
  asio::io_context io;
  auto [sender, receiver] = make_task_events(io.get_executor(), 4);
  std::size_t sent = 0;
  bool refused = false;
  for (const char* name : {"a", "b"}) {
    asio::co_spawn(
        io,
        [&, name, s = sender]() -> asio::awaitable<void> {
          for (int i = 0; i < 5; ++i) {
            if (!co_await s.send_when_room(progress(name + std::to_string(i)))) {
              refused = true;
              co_return;
            }
            ++sent;
          }
        },
        asio::detached);
  }
  io.poll();
  EXPECT_EQ(sent, 4u) << "both wait once four are queued";
  EXPECT_EQ(receiver.queued(), 4u);
  EXPECT_TRUE(sender.send(progress("never waits"))) << "a plain send goes in all the same";
  std::vector<std::string> got;
  for (int round = 0; round < 20 && got.size() < 11; ++round) {
    while (auto event = receiver.try_recv()) got.push_back(text_of(*event));
    io.poll();
    EXPECT_LE(receiver.queued(), 5u);
  }
  EXPECT_EQ(got.size(), 11u);
  EXPECT_EQ(sent, 10u);

  // A receiver gone: a waiting sender is let go, and a later one is refused at once.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(progress("fill")));
  asio::co_spawn(
      io, [&, s = sender]() -> asio::awaitable<void> { refused = !co_await s.send_when_room(progress("x")); },
      asio::detached);
  io.restart();
  io.poll();
  EXPECT_FALSE(refused);
  {
    auto gone = std::move(receiver);
  }
  io.poll();
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace kiv::agents
