// A worker pool whose jobs can be cancelled: jobs are plain function calls
// run in the order they were submitted by a fixed set of worker threads;
// each gets a 64-bit id. A cancel drops a job that still waits, and asks a
// running one to stop through its cancel queue, then waits until its routine
// has returned. A routine that can stop early polls
// task_pool_cancel_requested with the queue it was given.
//
// Cancel tokens carry the id of the job they are meant for: a token can
// never reach the job a worker takes up next, and the queue holds at most
// one, so a second cancel of the same job posts nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct token_queue_t {
    std::mutex mutex;
    std::condition_variable changed;
    int64_t owner = -1;   // the job the tokens are for; -1 between jobs
    bool waiting = false; // one token at most
};

// Empties the queue and makes it the given job's.
void token_queue_clear(token_queue_t* queue, int64_t owner = -1);
// Waits for a token and takes it; 1.
int token_queue_take(token_queue_t* queue);
// Posts a token for the job unless one is already waiting or the queue
// belongs to another job now. Never waits: 1 when posted, 0 when not.
int token_queue_post(token_queue_t* queue, int64_t job);
// 1 when a token is waiting; 0 also when the queue's lock is busy (never waits).
int token_queue_has_token(token_queue_t* queue);

using task_pool_routine_t = int (*)(void* argument, token_queue_t* cancel_queue, int third, int fourth);

struct task_pool_t;

// A pool of worker_count threads (at least 1); null when it cannot be made.
task_pool_t* task_pool_create(int worker_count);
// The process-wide pool of 16 workers, made on the first call; null (and
// another try on the next call) when that fails.
task_pool_t* task_pool_default();
// Stops the workers (a running routine is asked to stop and awaited), joins
// them and frees the jobs that never ran.
void task_pool_destroy(task_pool_t* pool);
// The job's id, or -1 when no memory is left. The result is stored through
// `result` (when not null) after the routine returns.
int64_t task_pool_submit(task_pool_t* pool, task_pool_routine_t routine, void* argument, int* result, int third,
                         int fourth);
// Drops the job when it waits; asks it to stop and waits until its routine
// has returned when it runs (at once when the caller is that routine); does
// nothing for an id no job has now. Always 1.
int task_pool_cancel(task_pool_t* pool, int64_t id);
// For the routine: 1 when its job has been asked to stop.
int task_pool_cancel_requested(token_queue_t* cancel_queue);
