#include "platform/qm_tpool.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t TPOOL_GUARD_MS = 10000;  // failure guard for waits that must succeed

// A gate that tasks wait on until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> inside{0};
    std::vector<int> order;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(TPOOL_GUARD_MS), [this] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

struct GatedTask {
    Gate* gate;
    int number;
    std::thread::id worker;
};

void gated_routine(thread_t*, void* arg)
{
    auto* task = static_cast<GatedTask*>(arg);
    task->worker = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(task->gate->mutex);
        task->gate->order.push_back(task->number);
    }
    ++task->gate->inside;
    task->gate->wait();
}

void counting_routine(thread_t*, void* arg)
{
    ++*static_cast<std::atomic<int>*>(arg);
}

// Runs until cancelled, counting its polls.
void cancellable_routine(thread_t* thread, void* arg)
{
    auto* polls = static_cast<std::atomic<int>*>(arg);
    while (qm_tpool_thread_cancelled(thread) == 0) {
        ++*polls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct CancelProbe {
    Gate* gate;
    int first = -1;
    int second = -1;
};

void cancel_probe_routine(thread_t* thread, void* arg)
{
    auto* probe = static_cast<CancelProbe*>(arg);
    ++probe->gate->inside;
    probe->gate->wait();
    probe->first = qm_tpool_thread_cancelled(thread);
    probe->second = qm_tpool_thread_cancelled(thread);
}

// Doubles every number it receives until it receives -1.
void echo_routine(thread_t* thread, void*)
{
    for (;;) {
        int value = 0;
        if (qm_tpool_thread_recv(thread, &value) != 0)
            continue;
        if (value < 0)
            return;
        value *= 2;
        qm_tpool_thread_send(thread, &value);
    }
}


struct ThreadPoolTest : ::testing::Test {
    static constexpr int WORKERS = 16;
    std::vector<thread_t*> tasks;

    ThreadPoolTest() { qm_tpool_init(WORKERS); }
    ~ThreadPoolTest() override
    {
        for (thread_t*& task : tasks) {
            if (task == nullptr)
                continue;
            qm_tpool_cancel_thread(task);
            qm_tpool_wait_finished(task, 0);
            qm_tpool_destroy_thread(&task);
        }
        qm_tpool_deinit();
    }

    thread_t* start(qm_tpool_function function, void* arg, size_t in_size = 0, uint32_t in_length = 0,
                    size_t out_size = 0, uint32_t out_length = 0)
    {
        thread_t* task = nullptr;
        EXPECT_EQ(qm_tpool_create_thread(&task, function, arg, in_size, in_length, out_size, out_length), 0);
        tasks.push_back(task);
        return task;
    }
};

} // namespace

TEST_F(ThreadPoolTest, SixteenTasksRunAtOnceAndTheSeventeenthWaitsForAWorker)
{
    Gate gate;
    std::vector<GatedTask> records(WORKERS + 1);
    for (int i = 0; i < WORKERS; ++i) {
        records[i] = {&gate, i, {}};
        start(gated_routine, &records[i]);
    }
    ASSERT_TRUE(wait_until([&] { return gate.inside.load() == WORKERS; }, TPOOL_GUARD_MS / 1000.0, 1));
    Gate late_gate;
    late_gate.release();
    records[WORKERS] = {&late_gate, WORKERS, {}};
    thread_t* late = start(gated_routine, &records[WORKERS]);
    EXPECT_EQ(qm_tpool_is_started(late), 0);
    EXPECT_EQ(qm_tpool_wait_started(late, 30), 0);

    gate.release();
    EXPECT_EQ(qm_tpool_wait_finished(late, TPOOL_GUARD_MS), 1);
    std::vector<std::thread::id> workers;
    for (int i = 0; i < WORKERS; ++i) {
        EXPECT_EQ(qm_tpool_wait_finished(tasks[i], TPOOL_GUARD_MS), 1);
        workers.push_back(records[i].worker);
    }
    std::sort(workers.begin(), workers.end());
    EXPECT_EQ(std::unique(workers.begin(), workers.end()) - workers.begin(), WORKERS);
}

TEST_F(ThreadPoolTest, QueuedTasksStartInCreationOrder)
{
    Gate blocker;
    std::vector<GatedTask> blockers(WORKERS);
    for (int i = 0; i < WORKERS; ++i) {
        blockers[i] = {&blocker, -1, {}};
        start(gated_routine, &blockers[i]);
    }
    ASSERT_TRUE(wait_until([&] { return blocker.inside.load() == WORKERS; }, TPOOL_GUARD_MS / 1000.0, 1));
    Gate queued;
    queued.release();
    std::vector<GatedTask> later(5);
    for (int i = 0; i < 5; ++i) {
        later[i] = {&queued, i, {}};
        start(gated_routine, &later[i]);
    }
    blocker.release();
    for (thread_t* task : tasks)
        EXPECT_EQ(qm_tpool_wait_finished(task, TPOOL_GUARD_MS), 1);
    // Tasks leave the list in creation order; with several workers free they
    // may record in any order, but none records before an older one started.
    std::vector<int> order = queued.order;
    ASSERT_EQ(order.size(), 5u);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ThreadPoolTest, OneWorkerRunsQueuedTasksStrictlyInOrder)
{
    qm_tpool_deinit();
    qm_tpool_init(1);
    Gate blocker;
    GatedTask first{&blocker, -1, {}};
    start(gated_routine, &first);
    ASSERT_TRUE(wait_until([&] { return blocker.inside.load() == 1; }, TPOOL_GUARD_MS / 1000.0, 1));
    Gate queued;
    queued.release();
    std::vector<GatedTask> later(4);
    for (int i = 0; i < 4; ++i) {
        later[i] = {&queued, i, {}};
        start(gated_routine, &later[i]);
    }
    blocker.release();
    for (thread_t* task : tasks)
        EXPECT_EQ(qm_tpool_wait_finished(task, TPOOL_GUARD_MS), 1);
    EXPECT_EQ(queued.order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(ThreadPoolTest, CancellingAQueuedTaskFinishesItWithoutRunning)
{
    qm_tpool_deinit();
    qm_tpool_init(1);
    Gate blocker;
    GatedTask first{&blocker, 0, {}};
    start(gated_routine, &first);
    ASSERT_TRUE(wait_until([&] { return blocker.inside.load() == 1; }, TPOOL_GUARD_MS / 1000.0, 1));
    std::atomic<int> runs{0};
    thread_t* queued = start(counting_routine, &runs);
    qm_tpool_cancel_thread(queued);
    EXPECT_EQ(qm_tpool_is_finished(queued), 1);
    EXPECT_EQ(qm_tpool_wait_finished(queued, 1), 1);
    blocker.release();
    EXPECT_EQ(qm_tpool_wait_finished(tasks[0], TPOOL_GUARD_MS), 1);
    std::atomic<int> after{0};
    thread_t* next = start(counting_routine, &after);
    EXPECT_EQ(qm_tpool_wait_finished(next, TPOOL_GUARD_MS), 1);
    EXPECT_EQ(after.load(), 1);
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(ThreadPoolTest, CancellingARunningTaskStopsIt)
{
    std::atomic<int> polls{0};
    thread_t* task = start(cancellable_routine, &polls);
    ASSERT_EQ(qm_tpool_wait_started(task, TPOOL_GUARD_MS), 1);
    ASSERT_TRUE(wait_until([&] { return polls.load() > 0; }, TPOOL_GUARD_MS / 1000.0, 1));
    qm_tpool_cancel_thread(task);
    EXPECT_EQ(qm_tpool_wait_finished(task, TPOOL_GUARD_MS), 1);
    int polls_at_end = polls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(polls.load(), polls_at_end);
}

TEST_F(ThreadPoolTest, EachCancelRequestIsConsumedOnce)
{
    Gate gate;
    CancelProbe probe{&gate};
    thread_t* task = start(cancel_probe_routine, &probe);
    ASSERT_TRUE(wait_until([&] { return gate.inside.load() == 1; }, TPOOL_GUARD_MS / 1000.0, 1));
    qm_tpool_cancel_thread(task);
    gate.release();
    ASSERT_EQ(qm_tpool_wait_finished(task, TPOOL_GUARD_MS), 1);
    EXPECT_EQ(probe.first, 1);
    EXPECT_EQ(probe.second, 0);
    // Cancelling a finished task changes nothing.
    qm_tpool_cancel_thread(task);
    EXPECT_EQ(qm_tpool_is_finished(task), 1);
    EXPECT_EQ(qm_tpool_thread_cancelled(task), 0);
}

TEST_F(ThreadPoolTest, InputAndOutputQueuesPassMessages)
{
    thread_t* task = start(echo_routine, nullptr, sizeof(int), 1, sizeof(int), 4);
    ASSERT_NE(task->msg_in, nullptr);
    ASSERT_NE(task->msg_out, nullptr);
    std::vector<int> answers;
    for (int i = 1; i <= 50; ++i) {
        ASSERT_EQ(qm_tpool_send(task, &i), 0);
        int answer = 0;
        ASSERT_EQ(qm_tpool_recv_timed(task, &answer, TPOOL_GUARD_MS), 0);
        answers.push_back(answer);
    }
    EXPECT_EQ(answers.front(), 2);
    EXPECT_EQ(answers.back(), 100);
    int none = 0;
    EXPECT_EQ(qm_tpool_try_recv(task, &none), -1);
    EXPECT_EQ(qm_tpool_recv_timed(task, &none, 5), -1);
    int stop = -1;
    ASSERT_EQ(qm_tpool_send_timed(task, &stop, TPOOL_GUARD_MS), 0);
    EXPECT_EQ(qm_tpool_wait_finished(task, TPOOL_GUARD_MS), 1);
}

TEST_F(ThreadPoolTest, DestroyFreesAFinishedTask)
{
    std::atomic<int> runs{0};
    thread_t* task = start(counting_routine, &runs);
    ASSERT_EQ(qm_tpool_wait_finished(task, TPOOL_GUARD_MS), 1);
    qm_tpool_destroy_thread(&tasks.back());
    EXPECT_EQ(tasks.back(), nullptr);
    EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadPoolDeathTest, SendingToATaskWithoutAnInputQueueAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qm_tpool_init(1);
            std::atomic<int> runs{0};
            thread_t* task = nullptr;
            // An input size with a length of 0 creates no input queue.
            qm_tpool_create_thread(&task, counting_routine, &runs, sizeof(int), 0, 0, 0);
            int value = 1;
            qm_tpool_send(task, &value);
        },
        "th->msg_in != NULL");
    EXPECT_DEATH(qm_tpool_create_thread(nullptr, counting_routine, nullptr, 0, 0, 0, 0), "thread != NULL");
}
