/*
 * Tests a ring of fixed-size records in memory that overwrites its oldest record when full.
 * Records are addressed by age, 0 being the oldest, so an index names another record once an older
 * one is removed or overwritten. The tests push known ints, change the ring by index or from
 * within a walk, and compare the contents from oldest to newest. They also follow the ring's
 * total, which differs from the number of records held once something has been overwritten.
 */
#include "platform/qm_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A ring of int records; the values of records 0 (oldest) to count - 1.
std::vector<int> contents(qm_ringbuffer_t* ring)
{
    std::vector<int> values;
    for (uint32_t i = 0; i < qm_ringbuffer_count(ring); ++i) {
        int value = 0;
        EXPECT_EQ(qm_ringbuffer_get(ring, i, &value), 0);
        values.push_back(value);
    }
    return values;
}

std::vector<int> range(int first, int last)
{
    std::vector<int> values;
    // Both ends are included, so range(2, 51) has 50 values; a last below first gives an empty
    // vector.
    for (int v = first; v <= last; ++v)
        values.push_back(v);
    return values;
}

struct Ring {
    qm_ringbuffer_t* ring = nullptr;
    explicit Ring(uint32_t capacity) { EXPECT_EQ(qm_ringbuffer_create(&ring, sizeof(int), capacity), 0); }
    ~Ring() { qm_ringbuffer_destroy(&ring); }
    void push_range(int first, int last)
    {
        for (int v = first; v <= last; ++v)
            qm_ringbuffer_push(ring, &v);
    }
};

} // namespace

TEST(QmRingbuffer, PushRemoveAndPlaces)
{
    struct Case {
        const char* what;
        int pushes;               // values 1..pushes into a ring of 50
        std::vector<uint32_t> removals;  // indexes, in order
        int pushes_after;         // further values from 1001 up
        std::vector<int> expected;
        // Overwritten pushes stay in the total and a removal takes one off. 51 pushes and one
        // removal give 50 although 49 records remain; one more push gives 51 with 50 records.
        uint32_t total;
    };
    std::vector<int> full_minus_first = range(3, 51);
    std::vector<int> refilled = full_minus_first;
    refilled.push_back(1001);
    std::vector<int> without_newest = range(1, 9);
    std::vector<int> middle = {1, 2, 4, 5};
    const Case cases[] = {
        {"51 pushes into 50 keep 2..51", 51, {}, 0, range(2, 51), 51},
        {"removing record 0 of a full ring", 51, {0}, 0, full_minus_first, 50},
        {"the next push fills the freed place", 51, {0}, 1, refilled, 51},
        {"removing the newest only lowers the counts", 10, {9}, 0, without_newest, 9},
        {"removing from the middle keeps the order", 5, {2}, 0, middle, 4},
        {"an index past the records changes nothing", 5, {5, 50}, 0, range(1, 5), 5},
    };
    for (const Case& c : cases) {
        Ring r(50);
        r.push_range(1, c.pushes);
        for (uint32_t index : c.removals) {
            // Read before the removal, which lowers it. With five records, index 5 is the first
            // one refused, and 50 is refused too though the ring has 50 places.
            uint32_t before = qm_ringbuffer_count(r.ring);
            EXPECT_EQ(qm_ringbuffer_remove(r.ring, index), index < before ? 0 : -1) << c.what;
        }
        // With no further pushes this is push_range(1001, 1000), whose loop does not run.
        r.push_range(1001, 1000 + c.pushes_after);
        EXPECT_EQ(contents(r.ring), c.expected) << c.what;
        EXPECT_EQ(r.ring->total, c.total) << c.what;
        EXPECT_EQ(qm_ringbuffer_capacity(r.ring), 50u);
        EXPECT_EQ(qm_ringbuffer_element_size(r.ring), sizeof(int));
    }
}

TEST(QmRingbuffer, SetGetAndReset)
{
    Ring r(3);
    // Four pushes into three places leave 2, 3 and 4, so record 0 is the 2 that the next call
    // replaces by 40.
    r.push_range(1, 4);
    int value = 40;
    EXPECT_EQ(qm_ringbuffer_set(r.ring, 0, &value), 0);
    EXPECT_EQ(contents(r.ring), (std::vector<int>{40, 3, 4}));
    EXPECT_EQ(qm_ringbuffer_set(r.ring, 3, &value), -1);
    EXPECT_EQ(qm_ringbuffer_get(r.ring, 3, &value), -1);
    // The refused get must not have written to its destination.
    EXPECT_EQ(value, 40);
    qm_ringbuffer_reset(r.ring);
    EXPECT_EQ(qm_ringbuffer_count(r.ring), 0u);
    EXPECT_EQ(qm_ringbuffer_get(r.ring, 0, &value), -1);
}

TEST(QmRingbuffer, Walks)
{
    Ring r(5);
    r.push_range(1, 7);  // keeps 3..7
    struct Walk {
        std::vector<std::pair<uint32_t, int>> seen;
        // No record here has the value -1, so by default the walk runs to its end.
        int stop_at = -1;
        bool remove = false;
    };
    // Captures nothing, so that it can serve as a plain function pointer; its state travels
    // through the user argument.
    auto visit = [](qm_ringbuffer_t* ring, uint32_t index, void* record, void* user) {
        Walk* walk = static_cast<Walk*>(user);
        // Copied out before the removal below, after which the record's place need no longer hold
        // this value.
        int value = *static_cast<int*>(record);
        walk->seen.push_back({index, value});
        if (walk->remove) {
            EXPECT_EQ(qm_ringbuffer_remove(ring, index), 0);
        }
        // A result other than zero stops this walk, the opposite of the list's foreach, where zero
        // does.
        return value == walk->stop_at ? 1 : 0;
    };
    Walk forward;
    qm_ringbuffer_foreach(r.ring, visit, &forward);
    EXPECT_EQ(forward.seen, (std::vector<std::pair<uint32_t, int>>{{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}}));
    Walk stopped;
    stopped.stop_at = 5;
    qm_ringbuffer_foreach_reverse(r.ring, visit, &stopped);
    EXPECT_EQ(stopped.seen, (std::vector<std::pair<uint32_t, int>>{{4, 7}, {3, 6}, {2, 5}}));
    // A reverse walk that removes every record it is given sees each once.
    Walk removing;
    removing.remove = true;
    // Removing the record just visited moves only newer ones, which the reverse walk has already
    // passed, so the lower indexes still to come stay right. Going forward, the next record would
    // slip into the index just left.
    qm_ringbuffer_foreach_reverse(r.ring, visit, &removing);
    EXPECT_EQ(removing.seen, (std::vector<std::pair<uint32_t, int>>{{4, 7}, {3, 6}, {2, 5}, {1, 4}, {0, 3}}));
    EXPECT_EQ(qm_ringbuffer_count(r.ring), 0u);
    EXPECT_EQ(r.ring->total, 2u);  // the two overwritten pushes stay counted
    r.push_range(8, 8);
    EXPECT_EQ(contents(r.ring), (std::vector<int>{8}));
}

TEST(QmRingbufferDeathTest, BadArgumentsAreFatal)
{
    qm_ringbuffer_t* ring = nullptr;
    EXPECT_DEATH(qm_ringbuffer_create(&ring, 0, 5), "size != 0");
    EXPECT_DEATH(qm_ringbuffer_create(&ring, 4, 0), "length != 0");
    EXPECT_DEATH(qm_ringbuffer_push(nullptr, &ring), "ringbuffer != NULL");
    Ring r(2);
    // The ring is a valid one here, so the abort can only come from the missing callback.
    EXPECT_DEATH(qm_ringbuffer_foreach(r.ring, nullptr, nullptr), "callback != NULL");
}
