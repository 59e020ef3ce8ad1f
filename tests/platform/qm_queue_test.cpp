/*
 * Tests a bounded queue of fixed-size elements shared between threads, with int as the element.
 * Its calls come in three kinds, and the tests cover how each ends: try calls return at once with
 * what they could move, timed calls give up after a number of milliseconds, and blocking calls
 * wait. The transfer calls return the number of elements moved, so a partial transfer shows as a
 * smaller number. The threaded tests join their threads before the fixture destroys the queue
 * those threads use.
 */
#include "platform/qm_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t QUEUE_GUARD_MS = 10000;  // only ends a wait that would otherwise hang a failing test

struct QueueTest : ::testing::Test {
    qm_queue_t* queue = nullptr;

    // Separate from the constructor because each test picks its own length. It must run before the
    // queue is used, and once per test, as a second call would overwrite the handle.
    void make(uint32_t length)
    {
        ASSERT_EQ(qm_queue_create(&queue, sizeof(int), length), 0);
    }
    ~QueueTest() override
    {
        if (queue != nullptr)
            qm_queue_destroy(&queue);
    }
};

} // namespace

TEST_F(QueueTest, CountsAndNonBlockingOperations)
{
    make(5);
    // The length is a minimum: 5 gives room for 8, whereas the 4 asked for in the timed test stays
    // 4.
    EXPECT_EQ(qm_queue_capacity(queue), 8u);
    EXPECT_EQ(qm_queue_element_size(queue), sizeof(int));
    int values[10];
    std::iota(values, values + 10, 0);
    EXPECT_EQ(qm_queue_try_write(queue, values, 10), 8u);
    EXPECT_EQ(qm_queue_is_full(queue), 1);
    EXPECT_EQ(qm_queue_free_count(queue), 0u);
    int out[10] = {};
    EXPECT_EQ(qm_queue_try_peek(queue, out, 1), 1u);
    // The queue holds 0 to 7, and the peek took nothing out. Skipping two drops 0 and 1, so the
    // read finds six elements and starts with 2.
    EXPECT_EQ(qm_queue_skip(queue, 2), 2u);
    EXPECT_EQ(qm_queue_try_read(queue, out, 10), 6u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(qm_queue_is_empty(queue), 1);
    EXPECT_EQ(qm_queue_try_read(queue, out, 1), 0u);
    qm_queue_try_write(queue, values, 3);
    qm_queue_reset(queue);
    EXPECT_EQ(qm_queue_used_count(queue), 0u);
}

TEST_F(QueueTest, TryOperationsMoveNothingWhileAnotherThreadHoldsTheQueue)
{
    make(4);
    int value = 1;
    qm_queue_write(queue, &value, 1);
    qm_easy_cond_lock(queue->cond);
    // Both start at 9, so a 0 afterwards can only have come from the calls.
    uint32_t read = 9, written = 9;
    std::thread other([&] {
        read = qm_queue_try_read(queue, &value, 1);
        written = qm_queue_try_write(queue, &value, 1);
    });
    // The join has to come before the unlock: the other thread could otherwise find the queue free
    // and move its element.
    other.join();
    qm_easy_cond_unlock(queue->cond);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(qm_queue_used_count(queue), 1u);
}

TEST_F(QueueTest, TimedReadOfAnEmptyQueueTimesOut)
{
    make(4);
    int out = 0;
    EXPECT_EQ(qm_queue_read_timed(queue, &out, 1, 20), 0u);
    int values[6] = {1, 2, 3, 4, 5, 6};
    // Elements moved before the timeout stay moved.
    EXPECT_EQ(qm_queue_write_timed(queue, values, 6, 20), 4u);
    int peeked[6] = {};
    // The peek asks for six, times out with the four present, and leaves them in the queue.
    EXPECT_EQ(qm_queue_peek_timed(queue, peeked, 6, 20), 4u);
    EXPECT_EQ(qm_queue_used_count(queue), 4u);
}

TEST_F(QueueTest, TimedReadWithZeroTimeoutWaitsForAnElement)
{
    make(4);
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        int value = 9;
        qm_queue_write(queue, &value, 1);
    });
    int out = 0;
    // A timeout of 0 means no limit, not an immediate return: the element is written only after
    // about 30 ms and is still received.
    EXPECT_EQ(qm_queue_read_timed(queue, &out, 1, 0), 1u);
    EXPECT_EQ(out, 9);
    writer.join();
}

// A blocking write larger than the ring and a blocking read larger than the
// ring meet: each side must wake the other after every partial step, or both
// would wait for ever.
TEST_F(QueueTest, TransfersLargerThanTheRingCompleteBetweenBlockingSides)
{
    make(2);
    constexpr int count = 1000;
    std::vector<int> sent(count);
    std::iota(sent.begin(), sent.end(), 0);
    std::vector<int> received(count, -1);
    uint32_t got = 0;
    std::thread reader([&] { got = qm_queue_read_timed(queue, received.data(), count, QUEUE_GUARD_MS); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let the reader wait first
    EXPECT_EQ(qm_queue_write_timed(queue, sent.data(), count, QUEUE_GUARD_MS), static_cast<uint32_t>(count));
    reader.join();
    EXPECT_EQ(got, static_cast<uint32_t>(count));
    EXPECT_EQ(received, sent);
}

TEST_F(QueueTest, ManyWritersAndReadersLoseNothing)
{
    make(4);
    constexpr int writers = 4, readers = 3, per_writer = 3000;
    std::atomic<long> sum{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([this, w] {
            int batch[3];
            // The step of 3 divides 3000, so the batches cover each writer's share exactly. Writer
            // 1 with i = 3 and k = 2 sends 3005; together the four writers send each number from 0
            // to 11999 once.
            for (int i = 0; i < per_writer; i += 3) {
                for (int k = 0; k < 3; ++k)
                    batch[k] = w * per_writer + i + k;
                qm_queue_write(queue, batch, 3);
            }
        });
    }
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            for (;;) {
                int value;
                if (qm_queue_read_timed(queue, &value, 1, 200) == 0) {
                    // A timeout alone does not mean the end, since writers may just be slow. A
                    // reader leaves only when all 12000 elements are counted.
                    if (taken.load() == writers * per_writer)
                        return;
                    continue;
                }
                sum += value;
                ++taken;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    long n = writers * per_writer;
    EXPECT_EQ(taken.load(), n);
    // The count alone would miss one value lost and another delivered twice. The sum of 0 to
    // 11999, 71994000, shows such a swap.
    EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

TEST_F(QueueTest, BlockingPeekWaitsForEnoughElements)
{
    make(8);
    std::thread writer([this] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            qm_queue_write(queue, &i, 1);
        }
    });
    int out[3] = {};
    // The elements arrive one at a time, about 5 ms apart. The peek must return with all three,
    // not with the first, and leave them in place.
    EXPECT_EQ(qm_queue_peek(queue, out, 3), 3u);
    EXPECT_EQ(out[2], 2);
    writer.join();
    EXPECT_EQ(qm_queue_used_count(queue), 3u);
}

TEST(QueueDeathTest, NullQueueAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int value = 0;
    EXPECT_DEATH(qm_queue_write(nullptr, &value, 1), "queue != NULL");
    qm_queue_t* queue = nullptr;
    EXPECT_DEATH(qm_queue_destroy(&queue), "\\*queue != NULL");
}
