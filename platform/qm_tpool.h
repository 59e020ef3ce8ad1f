// The process-wide pool of worker threads. A task (thread_t) is a function
// and an argument with optional input and output queues; created tasks wait
// in creation order until a worker is free, then run to the end of their
// function on that worker. Timeouts are milliseconds, 0 meaning no limit.
//
// Stopping a task early: qm_tpool_cancel_thread, qm_tpool_wait_finished with
// no limit, qm_tpool_destroy_thread. The function learns of the request only
// through qm_tpool_thread_cancelled, which it polls.
#pragma once

#include "platform/qm_easy_cond.h"
#include "platform/qm_list.h"
#include "platform/qm_queue.h"

#include <cstdint>
#include <semaphore.h>

enum {
    QM_TPOOL_QUEUED = 0,
    QM_TPOOL_RUNNING = 1,
    QM_TPOOL_FINISHED = 2,
};

typedef struct thread thread_t;
typedef void (*qm_tpool_function)(thread_t* thread, void* arg);

struct thread {
    qm_tpool_function function;
    void* arg;
    int32_t state;          // QM_TPOOL_*, changed under the pool lock, then this task's lock
    qm_queue_t* msg_in;     // owner to task, or null
    qm_queue_t* msg_out;    // task to owner, or null
    qm_easy_cond_t* cond;   // guards state; broadcast on every change
    sem_t cancel_sem;       // one count per pending cancel request
    qm_list_node_t* node;   // the task's node in the pool's list while queued
};

// Starts the workers; a failure is fatal. The pool then lives for ever in the
// running system.
int qm_tpool_init(int thread_count);
// Stops and joins every worker and frees the pool, so a test can start a
// fresh one. Running tasks must have returned (or must return on their own);
// tasks still queued are marked finished without running.
void qm_tpool_deinit(void);

int qm_tpool_create_thread(thread_t** thread, qm_tpool_function function, void* arg, size_t in_size,
                           uint32_t in_length, size_t out_size, uint32_t out_length);
// Only for a finished task.
void qm_tpool_destroy_thread(thread_t** thread);
void qm_tpool_cancel_thread(thread_t* thread);
// For the task function: 1 (consuming one request) when a cancel is pending.
int qm_tpool_thread_cancelled(thread_t* thread);
int qm_tpool_wait_started(thread_t* thread, uint64_t timeout_ms);
int qm_tpool_wait_finished(thread_t* thread, uint64_t timeout_ms);
int qm_tpool_is_started(thread_t* thread);
int qm_tpool_is_finished(thread_t* thread);

// Messages, one element each: 0 when it moved, else -1 (timeout, or for the
// try forms an empty/full queue or one busy with another thread).
// The task side sends on msg_out and receives from msg_in...
int qm_tpool_thread_send(thread_t* thread, const void* message);
int qm_tpool_thread_recv(thread_t* thread, void* message);
int qm_tpool_thread_send_timed(thread_t* thread, const void* message, uint64_t timeout_ms);
int qm_tpool_thread_recv_timed(thread_t* thread, void* message, uint64_t timeout_ms);
int qm_tpool_thread_try_send(thread_t* thread, const void* message);
int qm_tpool_thread_try_recv(thread_t* thread, void* message);
// ...and the owner sends on msg_in and receives from msg_out.
int qm_tpool_send(thread_t* thread, const void* message);
int qm_tpool_recv(thread_t* thread, void* message);
int qm_tpool_send_timed(thread_t* thread, const void* message, uint64_t timeout_ms);
int qm_tpool_recv_timed(thread_t* thread, void* message, uint64_t timeout_ms);
int qm_tpool_try_send(thread_t* thread, const void* message);
int qm_tpool_try_recv(thread_t* thread, void* message);
