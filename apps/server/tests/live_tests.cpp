/*
 * Checks the broadcast channel on its own with int items, without server or database: subscriber
 * counts, delivery to each subscriber, and what a slow one is told.
 */
#include <gtest/gtest.h>

#include "server/live.hpp"

using namespace kiv;
using Channel = server::Broadcast<int>;

TEST(LiveChannel, CountsSubscribersAndDropsUnheardItems) {
  auto channel = Channel::create(4);
  EXPECT_EQ(channel->receiver_count(), 0u);
  EXPECT_EQ(channel->send(1), 0u);  // nobody listens: dropped
  {
    auto a = channel->subscribe();
    auto b = channel->subscribe();
    EXPECT_EQ(channel->receiver_count(), 2u);
    EXPECT_EQ(channel->send(2), 2u);
    EXPECT_EQ(std::get<int>(a.try_receive()), 2);
    EXPECT_TRUE(std::holds_alternative<Channel::Empty>(a.try_receive()));
    EXPECT_EQ(std::get<int>(b.try_receive()), 2);
  }
  // Both subscriptions ended with the block above, and their destruction alone brings the count
  // back to 0.
  EXPECT_EQ(channel->receiver_count(), 0u);
}

TEST(LiveChannel, ALaggingSubscriberIsToldWhatItMissed) {
  auto channel = Channel::create(2);
  auto sub = channel->subscribe();
  // Five items go into 2 slots unread: 0, 1 and 2 are pushed out, which makes missed 3, and 3 and
  // 4 remain to be received after the lag notice.
  for (int i = 0; i < 5; ++i) channel->send(i);
  auto first = sub.try_receive();
  ASSERT_TRUE(std::holds_alternative<Channel::Lagged>(first));
  EXPECT_EQ(std::get<Channel::Lagged>(first).missed, 3u);
  EXPECT_EQ(std::get<int>(sub.try_receive()), 3);
  EXPECT_EQ(std::get<int>(sub.try_receive()), 4);
  EXPECT_TRUE(std::holds_alternative<Channel::Empty>(sub.try_receive()));
}
