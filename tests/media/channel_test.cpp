#include "media/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kestrova::media {
namespace {

TEST(Channel, ManySendersDeliverEverythingThenTheEnd) {
  auto [sender, receiver] = unbounded_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([tx = sender, t]() mutable {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
    });
  }
  sender.close();
  std::vector<int> last(3, -1);
  int received = 0;
  while (auto item = receiver.recv()) {
    // Each sender's items arrive in its own order.
    const int t = *item / 1000;
    EXPECT_GT(*item % 1000, last[t]);
    last[t] = *item % 1000;
    ++received;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(received, 300);
  EXPECT_TRUE(receiver.disconnected());
  EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST(Channel, BoundedSenderWaitsForRoom) {
  auto [sender, receiver] = bounded_channel<int>(2);
  std::atomic<int> sent{0};
  std::thread producer([&, tx = std::move(sender)]() mutable {
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(tx.send(i));
      sent.store(i + 1);
    }
  });
  // The producer cannot run more than two items ahead of what was taken.
  while (sent.load() < 2) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    const int before = sent.load();
    EXPECT_LE(before, i + 2);
    auto item = receiver.recv();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(*item, i);
  }
  producer.join();
  EXPECT_FALSE(receiver.recv().has_value());
}

TEST(Channel, ClosingTheReceiverWakesAWaitingSenderAndDropsQueuedItems) {
  auto [sender, receiver] = bounded_channel<std::shared_ptr<int>>(1);
  auto counted = std::make_shared<int>(7);
  ASSERT_TRUE(sender.send(counted));
  std::atomic<bool> refused{false};
  std::thread producer([&, tx = std::move(sender)]() mutable {
    refused = !tx.send(std::make_shared<int>(8));  // waits: the channel is full
  });
  receiver.close();
  producer.join();
  EXPECT_TRUE(refused.load());
  EXPECT_EQ(counted.use_count(), 1);  // the queued copy was dropped
}

TEST(Channel, TryRecvDoesNotWaitAndSendAfterCloseFails) {
  auto [sender, receiver] = unbounded_channel<int>();
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_FALSE(receiver.disconnected());
  auto second = receiver.sender();
  ASSERT_TRUE(second.send(1));
  sender.close();
  EXPECT_FALSE(sender.send(2));
  EXPECT_FALSE(receiver.disconnected());  // `second` is still open
  second = Sender<int>();                 // dropping the last sender ends the channel
  EXPECT_EQ(receiver.try_recv(), 1);
  EXPECT_TRUE(receiver.disconnected());
}

// A receiver asleep in an event loop is woken by every item, on the thread that sent it, once the
// item can be taken; an item refused after the receiver left wakes nothing.
TEST(Channel, TheSendHookRunsAfterEachAcceptedItem) {
  std::atomic<int> calls{0};
  std::atomic<int> waiting_when_called{0};
  Receiver<int>* seen = nullptr;
  auto [sender, receiver] = unbounded_channel<int>([&] {
    ++calls;
    if (!seen->disconnected()) ++waiting_when_called;
  });
  seen = &receiver;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([tx = sender]() mutable {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.send(i));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 30);
  EXPECT_EQ(waiting_when_called.load(), 30);
  int received = 0;
  while (receiver.try_recv()) ++received;
  EXPECT_EQ(received, 30);
  receiver.close();
  EXPECT_FALSE(sender.send(1));
  EXPECT_EQ(calls.load(), 30);
}

}  // namespace
}  // namespace kestrova::media
