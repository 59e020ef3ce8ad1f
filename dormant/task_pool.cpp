#include "dormant/task_pool.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

void token_queue_clear(token_queue_t* queue, int64_t owner)
{
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->owner = owner;
    queue->waiting = false;
}

int token_queue_take(token_queue_t* queue)
{
    std::unique_lock<std::mutex> lock(queue->mutex);
    queue->changed.wait(lock, [queue] { return queue->waiting; });
    queue->waiting = false;
    return 1;
}

int token_queue_post(token_queue_t* queue, int64_t job)
{
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->waiting || queue->owner != job)
        return 0;
    queue->waiting = true;
    queue->changed.notify_all();
    return 1;
}

int token_queue_has_token(token_queue_t* queue)
{
    std::unique_lock<std::mutex> lock(queue->mutex, std::try_to_lock);
    return lock.owns_lock() && queue->waiting ? 1 : 0;
}

int task_pool_cancel_requested(token_queue_t* cancel_queue)
{
    return token_queue_has_token(cancel_queue);
}

namespace {

constexpr int64_t NO_JOB = -1;

struct task_pool_job_t {
    task_pool_routine_t routine;
    void* argument;
    int* result;
    int third;
    int fourth;
    int64_t id;
};

struct task_pool_tcb_t {
    std::thread thread;
    token_queue_t cancel;
    int64_t current = NO_JOB;  // under the pool's mutex
};

} // namespace

struct task_pool_t {
    std::mutex mutex;
    std::condition_variable queued;    // a job was queued, or the pool stops
    std::condition_variable finished;  // a worker's routine returned
    std::deque<task_pool_job_t*> jobs; // oldest first
    std::vector<std::unique_ptr<task_pool_tcb_t>> workers;
    int64_t next_id = 0;
    bool stopping = false;
};

namespace {

void task_pool_worker(task_pool_t* pool, task_pool_tcb_t* slot)
{
    for (;;) {
        std::unique_ptr<task_pool_job_t> job;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->queued.wait(lock, [pool] { return pool->stopping || !pool->jobs.empty(); });
            if (pool->stopping)
                return;
            job.reset(pool->jobs.front());
            pool->jobs.pop_front();
            slot->current = job->id;
            token_queue_clear(&slot->cancel, job->id);
        }
        int result = job->routine(job->argument, &slot->cancel, job->third, job->fourth);
        if (job->result != nullptr)
            *job->result = result;
        // The job is over: a cancel arriving from now on finds nothing to
        // wait for, and a token posted late finds the queue no longer its.
        token_queue_clear(&slot->cancel);
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            slot->current = NO_JOB;
        }
        pool->finished.notify_all();
    }
}

// Stops and joins the workers started so far (every one when the pool is
// whole); a running routine is asked to stop first.
void stop_workers(task_pool_t* pool)
{
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping = true;
        for (auto& slot : pool->workers)
            if (slot->current != NO_JOB)
                token_queue_post(&slot->cancel, slot->current);
    }
    pool->queued.notify_all();
    for (auto& slot : pool->workers)
        if (slot->thread.joinable())
            slot->thread.join();
}

} // namespace

task_pool_t* task_pool_create(int worker_count)
{
    if (worker_count < 1)
        return nullptr;
    std::unique_ptr<task_pool_t> pool(new (std::nothrow) task_pool_t);
    if (!pool) {
        std::printf("malloc for tcb_list failed\n");
        return nullptr;
    }
    for (int i = 0; i < worker_count; ++i) {
        pool->workers.push_back(std::make_unique<task_pool_tcb_t>());
        task_pool_tcb_t* slot = pool->workers.back().get();
        try {
            slot->thread = std::thread(task_pool_worker, pool.get(), slot);
        } catch (const std::system_error&) {
            std::printf("tpool tcb init failed\n");
            std::fflush(stdout);
            stop_workers(pool.get());
            return nullptr;
        }
    }
    return pool.release();
}

task_pool_t* task_pool_default()
{
    static std::mutex mutex;
    static task_pool_t* pool = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (pool == nullptr)
        pool = task_pool_create(16);
    return pool;
}

void task_pool_destroy(task_pool_t* pool)
{
    if (pool == nullptr)
        return;
    stop_workers(pool);
    for (task_pool_job_t* job : pool->jobs)
        delete job;
    delete pool;
}

int64_t task_pool_submit(task_pool_t* pool, task_pool_routine_t routine, void* argument, int* result, int third,
                         int fourth)
{
    task_pool_job_t* job = new (std::nothrow) task_pool_job_t{routine, argument, result, third, fourth, 0};
    if (job == nullptr)
        return -1;
    int64_t id;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        id = job->id = pool->next_id++;
        pool->jobs.push_back(job);
    }
    // The job is the workers' once queued: it may be done and freed already.
    pool->queued.notify_one();
    return id;
}

int task_pool_cancel(task_pool_t* pool, int64_t id)
{
    task_pool_tcb_t* running = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        for (auto it = pool->jobs.begin(); it != pool->jobs.end(); ++it) {
            if ((*it)->id == id) {
                delete *it;
                pool->jobs.erase(it);
                return 1;
            }
        }
        for (auto& slot : pool->workers)
            if (slot->current == id)
                running = slot.get();
        // A routine cancelling its own job would wait for itself.
        if (running == nullptr || running->thread.get_id() == std::this_thread::get_id())
            return 1;
    }
    // Outside the pool lock: the token queue has a lock of its own, and the
    // post never waits (a token already waiting for this job is enough).
    token_queue_post(&running->cancel, id);
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, [running, id] { return running->current != id; });
    return 1;
}
