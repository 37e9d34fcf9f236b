/*
 * Exercises a broadcast channel of ints from both sides. The early tests send and poll on one
 * thread with no event loop, so each expected count follows from the capacity or byte budget
 * alone. The later ones await items in coroutines while another thread sends, closes or cancels. A
 * poll or wait yields an item, a count of missed items or the close, and polling can also yield
 * "empty". The tests pin down which comes when: missed items before the items still kept, and the
 * close after the last one.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "channel/broadcast.hpp"

namespace {

namespace asio = boost::asio;
using Channel = kiv::channel::Broadcast<int>;

TEST(Broadcast, CountsSubscribersAndDropsUnheardItems) {
  auto channel = Channel::create(4);
  EXPECT_EQ(channel->receiver_count(), 0u);
  EXPECT_EQ(channel->send(1), 0u);  // nobody listens: dropped
  {
    auto a = channel->subscribe();
    auto b = channel->subscribe();
    EXPECT_TRUE(std::holds_alternative<Channel::Empty>(a.try_receive())) << "an item sent before subscribing";
    EXPECT_EQ(channel->receiver_count(), 2u);
    EXPECT_EQ(channel->send(2), 2u);
    EXPECT_EQ(std::get<int>(a.try_receive()), 2);
    EXPECT_TRUE(std::holds_alternative<Channel::Empty>(a.try_receive()));
    EXPECT_EQ(std::get<int>(b.try_receive()), 2);
    // Moving hands the subscription over, so the count stays at 2 and `a` no longer stands for a
    // receiver.
    auto moved = std::move(a);
    EXPECT_EQ(channel->receiver_count(), 2u);
    // The new subscription exists before the old one in `b` is given up: the count goes from 2 to
    // 3 and back to 2.
    b = channel->subscribe();
    EXPECT_EQ(channel->receiver_count(), 2u) << "a subscription assigned over unsubscribes";
  }
  // Both live subscriptions ended with the scope, which is what brings the count back to zero.
  EXPECT_EQ(channel->receiver_count(), 0u);
}

TEST(Broadcast, ALaggingSubscriberIsToldWhatItMissedThenTheClose) {
  auto channel = Channel::create(2);
  auto sub = channel->subscribe();
  // With room for 2, the items 3 and 4 stay and 0, 1 and 2 fall out, hence the 3 missed below.
  for (int i = 0; i < 5; ++i) channel->send(i);
  auto first = sub.try_receive();
  ASSERT_TRUE(std::holds_alternative<Channel::Lagged>(first));
  EXPECT_EQ(std::get<Channel::Lagged>(first).missed, 3u);
  EXPECT_EQ(std::get<int>(sub.try_receive()), 3);
  channel->close();
  EXPECT_EQ(channel->send(9), 0u) << "nothing is sent after the close";
  EXPECT_EQ(std::get<int>(sub.try_receive()), 4) << "what was sent before the close is still received";
  EXPECT_TRUE(std::holds_alternative<Channel::Closed>(sub.try_receive()));
  // Polled twice on purpose: the close is a lasting state, not an item that is used up.
  EXPECT_TRUE(std::holds_alternative<Channel::Closed>(sub.try_receive()));
}

// Items weighed by their value: the channel keeps no more than its byte budget of them, however few,
// and always the newest one, whatever it weighs.
TEST(Broadcast, ALaggingSubscriberPastTheByteBudgetIsToldWhatItMissed) {
  // The count limit of 100 is out of reach here, so the budget of 1000 decides. Five items of 300
  // weigh 1500; three weigh 900 and fit, a fourth would make 1200, so two are missed.
  auto channel = Channel::create(100, 1000, [](const int& bytes) { return static_cast<std::size_t>(bytes); });
  auto sub = channel->subscribe();
  for (int i = 0; i < 5; ++i) channel->send(300);
  auto first = sub.try_receive();
  ASSERT_TRUE(std::holds_alternative<Channel::Lagged>(first));
  EXPECT_EQ(std::get<Channel::Lagged>(first).missed, 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::get<int>(sub.try_receive()), 300);
  EXPECT_TRUE(std::holds_alternative<Channel::Empty>(sub.try_receive()));

  // Together these weigh 2010, so 10 is dropped. 2000 alone is still over the budget but stays as
  // the newest. The 300s were already received and do not count as missed.
  channel->send_all({10, 2000});
  auto heavy = sub.try_receive();
  ASSERT_TRUE(std::holds_alternative<Channel::Lagged>(heavy));
  EXPECT_EQ(std::get<Channel::Lagged>(heavy).missed, 1u);
  EXPECT_EQ(std::get<int>(sub.try_receive()), 2000);
  // 2000 may now be dropped to make room, but this subscriber has read it, so no lag comes before
  // the 1.
  channel->send(1);
  EXPECT_EQ(std::get<int>(sub.try_receive()), 1);
}

TEST(Broadcast, SendingSeveralAtOnceKeepsTheirOrderAndTheCapacity) {
  auto channel = Channel::create(3);
  EXPECT_EQ(channel->send_all({1, 2}), 0u) << "nobody listens: dropped";
  auto sub = channel->subscribe();
  // An empty batch returns 0 even though there is a subscriber.
  EXPECT_EQ(channel->send_all({}), 0u);
  // The result is the number of receivers, not of items.
  EXPECT_EQ(channel->send_all({1, 2}), 1u);
  EXPECT_EQ(std::get<int>(sub.try_receive()), 1);
  // 1 has been read. Of the unread 2, 3, 4, 5 and 6 the last three fit.
  EXPECT_EQ(channel->send_all({3, 4, 5, 6}), 1u);
  EXPECT_EQ(std::get<Channel::Lagged>(sub.try_receive()).missed, 2u) << "2 and 3 fell out";
  for (int want : {4, 5, 6}) EXPECT_EQ(std::get<int>(sub.try_receive()), want);
  EXPECT_TRUE(std::holds_alternative<Channel::Empty>(sub.try_receive()));
}

TEST(Broadcast, TakingAllAtOnceGivesWhatOneAtATimeWould) {
  auto channel = Channel::create(3);
  auto sub = channel->subscribe();
  std::vector<int> out;
  auto taken = sub.try_receive_all(out, 10);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(taken.missed, 0u);
  EXPECT_FALSE(taken.closed);
  channel->send_all({1, 2, 3, 4, 5});
  // One call reports the loss and fills the vector: 1 and 2 are missed, 3 and 4 taken, and 5 waits
  // for the next call.
  taken = sub.try_receive_all(out, 2);
  EXPECT_EQ(taken.missed, 2u);
  EXPECT_EQ(out, (std::vector<int>{3, 4})) << "no more than asked for";
  EXPECT_FALSE(taken.closed);
  channel->close();
  // Items are appended, so 3 and 4 from the earlier call are still in front.
  taken = sub.try_receive_all(out, 10);
  EXPECT_EQ(out, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(taken.missed, 0u);
  EXPECT_TRUE(taken.closed) << "the close follows the last item";
}

TEST(Broadcast, WaitingReceiverWakesOnSendAndOnClose) {
  auto channel = Channel::create(4);
  auto rx = channel->subscribe();
  asio::io_context io;
  std::vector<Channel::Received> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        got.push_back(co_await rx.receive());
        got.push_back(co_await rx.receive());
      },
      asio::detached);
  std::thread sender([&] {
    // The pauses give the coroutine time to be waiting before the item, and again before the
    // close.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    channel->send(42);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    channel->close();
  });
  auto started = std::chrono::steady_clock::now();
  io.run();
  sender.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<int>(got[0]), 42);
  EXPECT_TRUE(std::holds_alternative<Channel::Closed>(got[1]));
  // The two pauses take about 40 ms, so the bound leaves room for a slow machine but not for a
  // wait that wakes late.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
}

TEST(Broadcast, AWaitIsCancellable) {
  auto channel = Channel::create(4);
  auto rx = channel->subscribe();
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::exception_ptr ended;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { (void)co_await rx.receive(); },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { ended = e; }));
  // Queued behind the coroutine's start, so the signal is emitted from inside run(). Nothing is
  // ever sent here, so the cancellation is what has to end the wait.
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  io.run();
  // Must stop the test on null, as rethrowing an empty exception_ptr is undefined.
  ASSERT_TRUE(ended);
  try {
    std::rethrow_exception(ended);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

// A sender on another thread and receivers waiting on a pool: no wake-up is lost, so every item is
// either received or counted as missed.
TEST(Broadcast, ReceiversOnAPoolAccountForEveryItem) {
  constexpr int kItems = 20000;
  constexpr int kReceivers = 3;
  auto channel = Channel::create(64);
  std::vector<Channel::Subscription> subs;
  // All subscribe before the first send, so each has to account for all 20000 items.
  for (int i = 0; i < kReceivers; ++i) subs.push_back(channel->subscribe());
  asio::thread_pool pool(2);
  std::vector<std::uint64_t> seen(kReceivers, 0);
  std::vector<int> last(kReceivers, -1);
  std::vector<bool> ordered(kReceivers, true);
  for (int r = 0; r < kReceivers; ++r) {
    asio::co_spawn(
        pool,
        [&, r]() -> asio::awaitable<void> {
          for (;;) {
            auto got = co_await subs[r].receive();
            if (std::holds_alternative<Channel::Closed>(got)) co_return;
            if (auto* lag = std::get_if<Channel::Lagged>(&got)) {
              // A lag stands for that many items, so received plus missed must add up to kItems.
              seen[r] += lag->missed;
            } else {
              int item = std::get<int>(got);
              // Numbers must rise strictly, which catches repeats as well as swaps; gaps are
              // allowed, since lag makes them.
              if (item <= last[r]) ordered[r] = false;
              last[r] = item;
              ++seen[r];
            }
          }
        },
        asio::detached);
  }
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(channel->send(i), static_cast<std::size_t>(kReceivers));
  // The close ends each receiver's loop, and without it join() would not return.
  channel->close();
  pool.join();
  for (int r = 0; r < kReceivers; ++r) {
    EXPECT_EQ(seen[r], static_cast<std::uint64_t>(kItems)) << r;
    EXPECT_TRUE(ordered[r]) << r;
    // Nothing is sent after the last item to push it out, so even a lagging receiver must get it.
    EXPECT_EQ(last[r], kItems - 1) << r;
  }
}

}  // namespace
