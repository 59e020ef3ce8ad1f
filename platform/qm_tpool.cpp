/*
 * Hands queued tasks to a fixed set of worker threads that share one list under one pool lock. A
 * creator appends a task and signals; an idle worker pops the oldest, marks it running, calls its
 * function with no pool lock held and marks it finished. Each task has its own lock and condition
 * for its state, taken inside the pool lock when both are needed, so an owner can wait on one task
 * without holding up the pool. Messages pass through the task's two queues, which owner and task
 * use from opposite ends.
 */
#include "platform/qm_tpool.h"

#include "platform/log.h"
#include "platform/qm_assert.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

namespace {

struct thread_pool {
    qm_list_t* thread_list;  // thread_t pointers of the queued tasks, oldest first
    qm_easy_cond_t* cond;    // the pool lock; wakes idle workers
    pthread_t* pid;
    int count;
    // Set before the workers start, and afterwards read and written under the pool lock.
    bool stopping;
};

// A non-null cond means that a pool exists; creating, cancelling and destroying a task assert it.
thread_pool tp;

// Callers hold the pool lock. Since qm_tpool_destroy_thread takes it too, the task cannot be freed
// between the unlock and the broadcast here.
void set_state(thread_t* th, int32_t state)
{
    qm_easy_cond_lock(th->cond);
    th->state = state;
    qm_easy_cond_unlock(th->cond);
    qm_easy_cond_broadcast(th->cond);
}

void* tpool_thread(void*)
{
    for (;;) {
        qm_easy_cond_lock(tp.cond);
        thread_t* th = nullptr;
        // The pop fails on an empty list and the worker sleeps. Both tests are repeated after each
        // wake, as another worker may have taken the task or the pool may be stopping.
        while (!tp.stopping && qm_list_pop_front(tp.thread_list, &th) != 0)
            qm_easy_cond_wait(tp.cond);
        if (tp.stopping) {
            qm_easy_cond_unlock(tp.cond);
            return nullptr;
        }
        // Marked before the pool lock is released, so a cancel finds the task either queued and in
        // the list, or running; it never sees a popped task that still says queued.
        set_state(th, QM_TPOOL_RUNNING);
        qm_easy_cond_unlock(tp.cond);

        // Runs without the pool lock, so other workers and pool calls go on meanwhile.
        th->function(th, th->arg);

        qm_easy_cond_lock(tp.cond);
        set_state(th, QM_TPOOL_FINISHED);
        // Once the pool lock is released the owner may destroy the task, so th is not touched
        // after this block.
        bool stopping = tp.stopping;
        qm_easy_cond_unlock(tp.cond);
        if (!stopping)
            usleep(10 * 1000);
    }
}

// Also cleans up a half-built task, where a queue not yet made is still null. The condition and
// the semaphore must already exist.
void free_task(thread_t* th)
{
    if (th->msg_out != nullptr)
        qm_queue_destroy(&th->msg_out);
    if (th->msg_in != nullptr)
        qm_queue_destroy(&th->msg_in);
    qm_easy_cond_destroy(&th->cond);
    sem_destroy(&th->cancel_sem);
    std::free(th);
}

// Waits under the task's lock until the state test holds: 1, or 0 on timeout.
int wait_for_state(thread_t* th, uint64_t timeout_ms, bool (*reached)(int32_t state))
{
    struct timespec deadline;
    // One deadline serves the whole wait, so wakes for other state changes do not prolong it.
    qm_time_deadline_ms(&deadline, timeout_ms);
    qm_easy_cond_lock(th->cond);
    while (!reached(th->state)) {
        if (timeout_ms == 0) {
            qm_easy_cond_wait(th->cond);
        } else if (qm_easy_cond_timedwait(th->cond, &deadline) == ETIMEDOUT) {
            qm_easy_cond_unlock(th->cond);
            return 0;
        }
    }
    qm_easy_cond_unlock(th->cond);
    return 1;
}

// A finished task counts as started, so a waiter still returns when it missed a short run or when
// the task was cancelled while queued.
bool is_started_state(int32_t state)
{
    return state != QM_TPOOL_QUEUED;
}

bool is_finished_state(int32_t state)
{
    return state == QM_TPOOL_FINISHED;
}

// The answer is a snapshot: the state may move on as soon as the lock is released.
int read_state_test(thread_t* th, bool (*reached)(int32_t state))
{
    qm_easy_cond_lock(th->cond);
    bool result = reached(th->state);
    qm_easy_cond_unlock(th->cond);
    return result ? 1 : 0;
}

// The queue calls report how many elements moved; with one asked for, any other count is a
// failure.
int one_moved(uint32_t moved)
{
    return moved == 1 ? 0 : -1;
}

// The argument checks print the names of the task record, as "th->msg_in".
qm_queue_t* input_queue(thread_t* thread)
{
    // A task created with an input size or length of 0 has no queue here, which is an assertion
    // failure and not a -1 to the caller.
    QM_ASSERT(thread != NULL);
    thread_t* th = thread;
    QM_ASSERT(th->msg_in != NULL);
    return th->msg_in;
}

qm_queue_t* output_queue(thread_t* thread)
{
    QM_ASSERT(thread != NULL);
    thread_t* th = thread;
    QM_ASSERT(th->msg_out != NULL);
    return th->msg_out;
}

} // namespace

int qm_tpool_init(int thread_count)
{
    QM_ASSERT(thread_count > 0);
    QM_ASSERT(tp.cond == NULL);  // one pool at a time
    // The creating calls sit inside the asserts, so the pool relies on QM_ASSERT evaluating its
    // argument in every build.
    QM_ASSERT(qm_list_create(&tp.thread_list, sizeof(thread_t*)) == 0);
    QM_ASSERT(qm_easy_cond_create(&tp.cond) == 0);
    QM_ASSERT((tp.pid = static_cast<pthread_t*>(std::malloc(sizeof(pthread_t) * thread_count))) != NULL);
    // Written before the first pthread_create, since a new worker reads the flag at once.
    tp.stopping = false;
    tp.count = thread_count;
    for (int i = 0; i < thread_count; ++i)
        QM_ASSERT(pthread_create(&tp.pid[i], NULL, tpool_thread, NULL) == 0);
    return 0;
}

void qm_tpool_deinit(void)
{
    QM_ASSERT(tp.cond != NULL);
    qm_easy_cond_lock(tp.cond);
    tp.stopping = true;
    thread_t* th = nullptr;
    // Marking the tasks wakes threads that wait for them to finish, which would otherwise sleep
    // for ever; the records themselves are not freed here.
    while (qm_list_pop_front(tp.thread_list, &th) == 0)
        set_state(th, QM_TPOOL_FINISHED);
    qm_easy_cond_unlock(tp.cond);
    // Every idle worker has to wake and see the flag, or the joins below would hang.
    qm_easy_cond_broadcast(tp.cond);
    for (int i = 0; i < tp.count; ++i)
        pthread_join(tp.pid[i], nullptr);
    std::free(tp.pid);
    tp.pid = nullptr;
    tp.count = 0;
    // The list and the lock go only after the joins, because workers use both until they return.
    qm_list_destroy(&tp.thread_list);
    qm_easy_cond_destroy(&tp.cond);
}

// Builds the whole record before taking the pool lock and queues it last. A size or length of 0
// leaves that queue null. Each failure frees what was made so far and returns -1 with *thread
// untouched.
int qm_tpool_create_thread(thread_t** thread, qm_tpool_function function, void* arg, size_t in_size,
                           uint32_t in_length, size_t out_size, uint32_t out_length)
{
    QM_ASSERT(thread != NULL);
    QM_ASSERT(function != NULL);
    QM_ASSERT(tp.cond != NULL);
    LOG_INFO("qm_tpool", "qm_tpool_create_thread %p\n", reinterpret_cast<void*>(function));
    thread_t* th = static_cast<thread_t*>(std::calloc(1, sizeof(thread_t)));
    if (th == nullptr) {
        LOG_ERROR("qm_tpool", "can't allocate thread\n");
        return -1;
    }
    th->function = function;
    th->arg = arg;
    th->state = QM_TPOOL_QUEUED;
    if (sem_init(&th->cancel_sem, 0, 0) != 0) {
        std::free(th);
        return -1;
    }
    if (qm_easy_cond_create(&th->cond) != 0) {
        sem_destroy(&th->cancel_sem);
        std::free(th);
        return -1;
    }
    if (in_size != 0 && in_length != 0 && qm_queue_create(&th->msg_in, in_size, in_length) != 0) {
        free_task(th);
        return -1;
    }
    if (out_size != 0 && out_length != 0 && qm_queue_create(&th->msg_out, out_size, out_length) != 0) {
        free_task(th);
        return -1;
    }
    qm_easy_cond_lock(tp.cond);
    if (qm_list_push_back(tp.thread_list, &th) != 0) {
        qm_easy_cond_unlock(tp.cond);
        free_task(th);
        return -1;
    }
    // The node and the caller's handle are stored before the unlock, because a worker may take the
    // task as soon as the lock is free; qm_tpool_cancel_thread needs the node to unlink a queued
    // task.
    th->node = qm_list_last(tp.thread_list);
    *thread = th;
    qm_easy_cond_unlock(tp.cond);
    qm_easy_cond_signal(tp.cond);
    return 0;
}

void qm_tpool_destroy_thread(thread_t** thread)
{
    QM_ASSERT(thread != NULL);
    QM_ASSERT(*thread != NULL);
    QM_ASSERT(tp.cond != NULL);
    // Waits out a worker that has set the finished state but has yet to broadcast on this task's
    // condition, which must not be freed under it.
    qm_easy_cond_lock(tp.cond);
    free_task(*thread);
    *thread = nullptr;
    qm_easy_cond_unlock(tp.cond);
}

// Takes both locks, pool first, so the state cannot change between the test and the action. A
// queued task is unlinked and finished without running, a running one gets a semaphore count to
// find, and a finished one stays as it is.
void qm_tpool_cancel_thread(thread_t* thread)
{
    QM_ASSERT(thread != NULL);
    QM_ASSERT(tp.cond != NULL);
    qm_easy_cond_lock(tp.cond);
    qm_easy_cond_lock(thread->cond);
    if (thread->state == QM_TPOOL_QUEUED) {
        qm_list_remove(tp.thread_list, thread->node);
        thread->node = nullptr;
        thread->state = QM_TPOOL_FINISHED;
    } else if (thread->state == QM_TPOOL_RUNNING) {
        sem_post(&thread->cancel_sem);
    }
    qm_easy_cond_unlock(thread->cond);
    qm_easy_cond_broadcast(thread->cond);
    qm_easy_cond_unlock(tp.cond);
}

int qm_tpool_thread_cancelled(thread_t* thread)
{
    QM_ASSERT(thread != NULL);
    // Never blocks, so the function can poll between its steps; after two cancels it answers 1
    // twice, then 0.
    return sem_trywait(&thread->cancel_sem) == 0 ? 1 : 0;
}

int qm_tpool_wait_started(thread_t* thread, uint64_t timeout_ms)
{
    QM_ASSERT(thread != NULL);
    return wait_for_state(thread, timeout_ms, is_started_state);
}

int qm_tpool_wait_finished(thread_t* thread, uint64_t timeout_ms)
{
    QM_ASSERT(thread != NULL);
    return wait_for_state(thread, timeout_ms, is_finished_state);
}

int qm_tpool_is_started(thread_t* thread)
{
    QM_ASSERT(thread != NULL);
    return read_state_test(thread, is_started_state);
}

int qm_tpool_is_finished(thread_t* thread)
{
    QM_ASSERT(thread != NULL);
    return read_state_test(thread, is_finished_state);
}

int qm_tpool_thread_send(thread_t* thread, const void* message)
{
    return one_moved(qm_queue_write(output_queue(thread), message, 1));
}

int qm_tpool_thread_recv(thread_t* thread, void* message)
{
    return one_moved(qm_queue_read(input_queue(thread), message, 1));
}

int qm_tpool_thread_send_timed(thread_t* thread, const void* message, uint64_t timeout_ms)
{
    return one_moved(qm_queue_write_timed(output_queue(thread), message, 1, timeout_ms));
}

int qm_tpool_thread_recv_timed(thread_t* thread, void* message, uint64_t timeout_ms)
{
    return one_moved(qm_queue_read_timed(input_queue(thread), message, 1, timeout_ms));
}

int qm_tpool_thread_try_send(thread_t* thread, const void* message)
{
    return one_moved(qm_queue_try_write(output_queue(thread), message, 1));
}

int qm_tpool_thread_try_recv(thread_t* thread, void* message)
{
    return one_moved(qm_queue_try_read(input_queue(thread), message, 1));
}

int qm_tpool_send(thread_t* thread, const void* message)
{
    return one_moved(qm_queue_write(input_queue(thread), message, 1));
}

int qm_tpool_recv(thread_t* thread, void* message)
{
    return one_moved(qm_queue_read(output_queue(thread), message, 1));
}

int qm_tpool_send_timed(thread_t* thread, const void* message, uint64_t timeout_ms)
{
    return one_moved(qm_queue_write_timed(input_queue(thread), message, 1, timeout_ms));
}

int qm_tpool_recv_timed(thread_t* thread, void* message, uint64_t timeout_ms)
{
    return one_moved(qm_queue_read_timed(output_queue(thread), message, 1, timeout_ms));
}

int qm_tpool_try_send(thread_t* thread, const void* message)
{
    return one_moved(qm_queue_try_write(input_queue(thread), message, 1));
}

int qm_tpool_try_recv(thread_t* thread, void* message)
{
    return one_moved(qm_queue_try_read(output_queue(thread), message, 1));
}
