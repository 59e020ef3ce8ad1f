// The cancelable task pool: order and ids, the three kinds of cancel, and
// the cancels that used to hang (after the end, two at once). Every call
// that may block runs under a deadline: a hang fails the test instead of
// stopping the run.
#include "dormant/task_pool.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double POOL_DEADLINE_S = 20.0;

// Runs the call on a thread of its own and waits for it; a call that has not
// returned by the deadline ends the program with a failure (the call cannot be
// abandoned safely: it would go on using the pool).
void within_deadline(const char* what, const std::function<void()>& call)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        call();
        done = true;
    });
    if (!wait_until([&] { return done.load(); }, POOL_DEADLINE_S)) {
        std::fprintf(stderr, "%s did not return within %.0f s\n", what, POOL_DEADLINE_S);
        std::fflush(stderr);
        std::abort();
    }
    runner.join();
}

// What the routines see: the order they ran in, and a gate a routine waits
// at until it is opened or its job is cancelled.
struct Record {
    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<bool> gate_open{false};
    std::atomic<int> waiting_at_gate{0};
    std::atomic<int> returned{0};
};

int note_run(void* argument, token_queue_t*, int third, int)
{
    Record* record = static_cast<Record*>(argument);
    std::lock_guard<std::mutex> lock(record->mutex);
    record->ran.push_back(third);
    return third * 10;
}

// Waits at the gate, polling its cancel queue: 7 when cancelled, 1 when let through.
int wait_at_gate(void* argument, token_queue_t* cancel, int third, int)
{
    Record* record = static_cast<Record*>(argument);
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->ran.push_back(third);
    }
    ++record->waiting_at_gate;
    int result = 1;
    for (;;) {
        if (task_pool_cancel_requested(cancel)) {
            result = 7;
            break;
        }
        if (record->gate_open)
            break;
        std::this_thread::yield();
    }
    ++record->returned;
    return result;
}

int report_cancel_requested(void*, token_queue_t* cancel, int, int)
{
    return task_pool_cancel_requested(cancel);
}

struct TaskPoolTest : ::testing::Test {
    task_pool_t* pool = nullptr;
    Record record;

    void make_pool(int workers)
    {
        pool = task_pool_create(workers);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override
    {
        record.gate_open = true;
        if (pool != nullptr)
            within_deadline("task_pool_destroy", [this] { task_pool_destroy(pool); });
    }
    std::vector<int> ran()
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        return record.ran;
    }
};

} // namespace

TEST_F(TaskPoolTest, JobsRunInSubmissionOrderWithIdsFromZero)
{
    make_pool(1);
    int results[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(task_pool_submit(pool, note_run, &record, &results[i], i, 0), i);
    ASSERT_TRUE(wait_until([&] { return results[2] == 20; }));
    EXPECT_EQ(ran(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 10);

    // A fresh pool counts from 0 again.
    task_pool_t* other = task_pool_create(2);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(task_pool_submit(other, note_run, &record, nullptr, 9, 0), 0);
    within_deadline("task_pool_destroy", [other] { task_pool_destroy(other); });
}

TEST_F(TaskPoolTest, QueuedRunningAndUnknownCancels)
{
    make_pool(1);
    int running_result = -1, queued_result = -1;
    int64_t running = task_pool_submit(pool, wait_at_gate, &record, &running_result, 1, 0);
    ASSERT_TRUE(wait_until([&] { return record.waiting_at_gate == 1; }));
    int64_t queued = task_pool_submit(pool, note_run, &record, &queued_result, 2, 0);

    // Queued: dropped; its routine never runs, its result is never written.
    within_deadline("cancel of a queued job", [&] { EXPECT_EQ(task_pool_cancel(pool, queued), 1); });
    // Unknown: nothing to do.
    within_deadline("cancel of an unknown id", [&] { EXPECT_EQ(task_pool_cancel(pool, 12345), 1); });
    EXPECT_EQ(record.returned, 0);
    // Running: returns once the routine has returned.
    within_deadline("cancel of a running job", [&] { EXPECT_EQ(task_pool_cancel(pool, running), 1); });
    EXPECT_EQ(record.returned, 1);
    ASSERT_TRUE(wait_until([&] { return running_result == 7; }));

    // The worker goes on with later jobs, and the dropped one stays dropped.
    int later = -1;
    task_pool_submit(pool, note_run, &record, &later, 3, 0);
    ASSERT_TRUE(wait_until([&] { return later == 30; }));
    EXPECT_EQ(ran(), (std::vector<int>{1, 3}));
    EXPECT_EQ(queued_result, -1);
}

TEST_F(TaskPoolTest, ACancelRightAfterTheEndReturns)
{
    make_pool(1);
    // Again and again, so that some cancels land between the result and the
    // worker's forgetting of the job.
    for (int i = 0; i < 100; ++i) {
        int result = -1;
        int64_t id = task_pool_submit(pool, note_run, &record, &result, 1, 0);
        ASSERT_TRUE(wait_until([&] { return result == 10; }));
        within_deadline("cancel after the end", [&] { EXPECT_EQ(task_pool_cancel(pool, id), 1); });
    }
    // No token was left behind for the next job.
    int next = -1;
    task_pool_submit(pool, report_cancel_requested, nullptr, &next, 0, 0);
    ASSERT_TRUE(wait_until([&] { return next != -1; }));
    EXPECT_EQ(next, 0);
}

TEST_F(TaskPoolTest, TwoCancelsAtOnceBothReturnAndTheNextJobRunsUncancelled)
{
    make_pool(1);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int result = -1;
        int before = record.waiting_at_gate;
        int64_t id = task_pool_submit(pool, wait_at_gate, &record, &result, round, 0);
        ASSERT_TRUE(wait_until([&] { return record.waiting_at_gate == before + 1; }));
        within_deadline("two cancels at once", [&] {
            std::thread first([&] { task_pool_cancel(pool, id); });
            std::thread second([&] { task_pool_cancel(pool, id); });
            first.join();
            second.join();
        });
        EXPECT_EQ(result, 7);
        int next = -1;
        task_pool_submit(pool, report_cancel_requested, nullptr, &next, 0, 0);
        ASSERT_TRUE(wait_until([&] { return next != -1; }));
        EXPECT_EQ(next, 0);
    }
}

TEST_F(TaskPoolTest, DestroyStopsARunningJobAndDropsTheQueued)
{
    make_pool(2);
    int results[4] = {-1, -1, -1, -1};
    task_pool_submit(pool, wait_at_gate, &record, &results[0], 0, 0);
    task_pool_submit(pool, wait_at_gate, &record, &results[1], 1, 0);
    ASSERT_TRUE(wait_until([&] { return record.waiting_at_gate == 2; }));
    task_pool_submit(pool, note_run, &record, &results[2], 2, 0);
    task_pool_submit(pool, note_run, &record, &results[3], 3, 0);
    within_deadline("task_pool_destroy", [this] { task_pool_destroy(pool); });
    pool = nullptr;
    EXPECT_EQ(results[0], 7);
    EXPECT_EQ(results[1], 7);
    EXPECT_EQ(results[2], -1);
    EXPECT_EQ(results[3], -1);
}

TEST(TaskPoolDefault, IsMadeOnceAndKept)
{
    task_pool_t* first = task_pool_default();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(task_pool_default(), first);
    EXPECT_EQ(task_pool_create(0), nullptr);
}

TEST(TokenQueue, HoldsOneTokenForItsOwnJob)
{
    token_queue_t queue;
    token_queue_clear(&queue, 5);
    EXPECT_EQ(token_queue_has_token(&queue), 0);
    EXPECT_EQ(token_queue_post(&queue, 4), 0);  // meant for another job
    EXPECT_EQ(token_queue_post(&queue, 5), 1);
    EXPECT_EQ(token_queue_post(&queue, 5), 0);  // one is already waiting
    EXPECT_EQ(token_queue_has_token(&queue), 1);
    within_deadline("token_queue_take", [&] { EXPECT_EQ(token_queue_take(&queue), 1); });
    EXPECT_EQ(token_queue_has_token(&queue), 0);
    token_queue_clear(&queue);
    EXPECT_EQ(token_queue_post(&queue, 5), 0);  // the job is over
}
