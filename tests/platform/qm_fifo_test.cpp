/*
 * Checks a ring buffer of fixed-size elements: rounding of the capacity, puts and gets that move
 * fewer elements than asked, direct access to its memory, and order between one producer and one
 * consumer thread. The fixture owns one fifo, which make() creates, and destroys it at the end.
 * Two running counters, in and out, mark the write and read positions.
 */
#include "platform/qm_fifo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct FifoTest : ::testing::Test {
    qm_fifo_t* fifo = nullptr;

    // May be called again within a test: the old fifo is destroyed before the pointer is reused.
    void make(uint32_t length)
    {
        if (fifo != nullptr)
            qm_fifo_destroy(&fifo);
        ASSERT_EQ(qm_fifo_create(&fifo, sizeof(int), length), 0);
    }
    ~FifoTest() override
    {
        if (fifo != nullptr)
            qm_fifo_destroy(&fifo);
    }
};

} // namespace

TEST_F(FifoTest, CapacityRoundsUpToAPowerOfTwo)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 1}, {5, 8}, {32, 32}, {33, 64}, {1024, 1024}};
    for (auto [length, capacity] : cases) {
        make(length);
        EXPECT_EQ(qm_fifo_capacity(fifo), capacity) << length;
        EXPECT_EQ(qm_fifo_free_count(fifo), capacity);
        EXPECT_EQ(qm_fifo_is_empty(fifo), 1);
        EXPECT_EQ(qm_fifo_element_size(fifo), sizeof(int));
    }
}

TEST_F(FifoTest, PartialPutThenGetAcrossTheEndOldestFirst)
{
    make(8);
    int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(qm_fifo_put(fifo, values, 5), 5u);
    int out[10] = {};
    ASSERT_EQ(qm_fifo_get(fifo, out, 4), 4u);  // slots 4 and up stay used
    ASSERT_EQ(qm_fifo_put(fifo, values, 4), 4u);
    // Only three slots are free now: a put of five writes three.
    EXPECT_EQ(qm_fifo_put(fifo, values + 5, 5), 3u);
    EXPECT_EQ(qm_fifo_is_full(fifo), 1);
    EXPECT_EQ(qm_fifo_get(fifo, out, 10), 8u);
    // The 4 left from the first put comes first, then 0 to 3 from the second, whose last element
    // wrapped into slot 0, then 5, 6 and 7 from the put that was cut short.
    EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{4, 0, 1, 2, 3, 5, 6, 7}));
}

TEST_F(FifoTest, PeekSkipNullBuffersAndReset)
{
    make(4);
    int values[3] = {10, 11, 12};
    qm_fifo_put(fifo, values, 3);
    int out[3] = {};
    EXPECT_EQ(qm_fifo_peek(fifo, out, 2), 2u);
    EXPECT_EQ(out[1], 11);
    // A null buffer makes peek just count: 9 asked, 3 stored, 3 returned, nothing removed. With
    // get or put a null buffer still moves the counter.
    EXPECT_EQ(qm_fifo_peek(fifo, nullptr, 9), 3u);
    EXPECT_EQ(qm_fifo_skip(fifo, 1), 1u);
    EXPECT_EQ(qm_fifo_get(fifo, nullptr, 1), 1u);
    EXPECT_EQ(qm_fifo_get(fifo, out, 3), 1u);
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(qm_fifo_put(fifo, nullptr, 2), 2u);
    EXPECT_EQ(qm_fifo_used_count(fifo), 2u);
    qm_fifo_reset(fifo);
    EXPECT_EQ(qm_fifo_is_empty(fifo), 1);
}

TEST_F(FifoTest, CountersWrapAfterTwoToTheThirtyTwoElements)
{
    make(4);
    // The counters run on past the capacity and wrap modulo 2^32. From 0xFFFFFFFE a put of 3
    // brings in to 1, and the unsigned difference 1 - 0xFFFFFFFE is still 3.
    fifo->in = 0xFFFFFFFEu;
    fifo->out = 0xFFFFFFFEu;
    int values[3] = {1, 2, 3};
    EXPECT_EQ(qm_fifo_put(fifo, values, 3), 3u);
    EXPECT_EQ(fifo->in.load(), 1u);
    EXPECT_EQ(qm_fifo_used_count(fifo), 3u);
    EXPECT_EQ(qm_fifo_free_count(fifo), 1u);
    int out[3] = {};
    EXPECT_EQ(qm_fifo_get(fifo, out, 3), 3u);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(qm_fifo_is_empty(fifo), 1);
}

TEST_F(FifoTest, ZeroCopyRegionsStopAtTheEndOfTheBuffer)
{
    make(8);
    int values[6] = {};
    qm_fifo_put(fifo, values, 6);
    qm_fifo_get(fifo, values, 6);
    void* region = nullptr;
    uint32_t length = 5;
    // After six in and six out the next slot is 6, so only slots 6 and 7 lie in one piece: 5 are
    // asked for, 2 granted, and length is cut to match.
    EXPECT_EQ(qm_fifo_write_region(fifo, &region, &length), 2u);
    EXPECT_EQ(length, 2u);
    static_cast<int*>(region)[0] = 40;
    static_cast<int*>(region)[1] = 41;
    qm_fifo_write_commit(fifo, 2);
    length = 8;
    EXPECT_EQ(qm_fifo_read_region(fifo, &region, &length), 2u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(static_cast<int*>(region)[1], 41);
    qm_fifo_read_commit(fifo, 2);
    EXPECT_EQ(qm_fifo_is_empty(fifo), 1);
}

TEST_F(FifoTest, OneProducerOneConsumerKeepOrder)
{
    make(16);
    constexpr int count = 200000;
    std::thread producer([this] {
        for (int i = 0; i < count;) {
            if (qm_fifo_put(fifo, &i, 1) == 1)
                ++i;
            else
                std::this_thread::yield();
        }
    });
    int expected = 0;
    while (expected < count) {
        int value = -1;
        if (qm_fifo_get(fifo, &value, 1) == 1) {
            ASSERT_EQ(value, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
}

TEST(FifoDeathTest, ZeroSizeOrLengthAborts)
{
    // This style starts the test program afresh for the child instead of only forking, which is
    // more dependable where threads are in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qm_fifo_t* fifo = nullptr;
    EXPECT_DEATH(qm_fifo_create(&fifo, 0, 4), "size != 0");
    EXPECT_DEATH(qm_fifo_create(&fifo, 4, 0), "length != 0");
}
