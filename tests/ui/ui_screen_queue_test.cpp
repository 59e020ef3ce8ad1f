#include "ui/ui_screen_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Producers on several threads at once (as the status bar's observers are):
// nothing is lost or doubled while there is room, nothing is stored beyond
// it, and the one consumer reads each producer's events in their order.
// Run under ThreadSanitizer by the sanitizer build.
TEST(ScreenQueue, ManyProducersOneConsumer)
{
    constexpr int PRODUCERS = 8;
    constexpr int EACH = 2000;
    ScreenQueue queue;
    ASSERT_EQ(queue.create(sizeof(int), 100), 0);  // raised to 128
    std::atomic<int> stored{0}, dropped{0};
    std::atomic<bool> done{false};
    std::vector<int> last(PRODUCERS, -1);
    int taken = 0;
    bool in_order = true;
    std::thread consumer([&] {
        int event;
        for (;;) {
            bool finished = done.load();
            while (queue.get(&event)) {
                int producer = event / EACH, seq = event % EACH;
                in_order = in_order && seq > last[producer];
                last[producer] = seq;
                ++taken;
            }
            if (finished)
                return;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < EACH; ++i)
                (queue.put(p * EACH + i) ? stored : dropped)++;
        });
    for (std::thread& t : producers)
        t.join();
    done = true;
    consumer.join();
    EXPECT_EQ(stored + dropped, PRODUCERS * EACH);
    EXPECT_EQ(taken, stored.load());
    EXPECT_TRUE(in_order);
}

TEST(ScreenQueue, FullOrUncreatedQueueDropsTheEvent)
{
    ScreenQueue queue;
    EXPECT_FALSE(queue.put(1));  // no ring yet
    int event = 0;
    EXPECT_FALSE(queue.get(&event));
    ASSERT_EQ(queue.create(sizeof(int), 3), 0);  // capacity 4
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(queue.put(i));
    EXPECT_FALSE(queue.put(4));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.get(&event));
        EXPECT_EQ(event, i);
    }
    EXPECT_FALSE(queue.get(&event));
}
