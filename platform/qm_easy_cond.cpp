/*
 * Allocates a mutex and a condition variable as one heap object, with the condition variable bound
 * to the monotonic clock so that changes to the wall clock do not stretch or cut a timed wait. A
 * waiter locks, tests its own condition, waits and unlocks. Its deadline comes from
 * qm_time_deadline_ms, which reads the same clock.
 */
#include "platform/qm_easy_cond.h"

#include "platform/qm_assert.h"

#include <cstdlib>

int qm_easy_cond_create(qm_easy_cond_t** cond)
{
    QM_ASSERT(cond != NULL);
    qm_easy_cond_t* created = static_cast<qm_easy_cond_t*>(std::malloc(sizeof(qm_easy_cond_t)));
    if (created == nullptr)
        return -1;
    if (pthread_mutex_init(&created->mutex, nullptr) != 0) {
        std::free(created);
        return -1;
    }
    if (pthread_condattr_init(&created->attr) != 0) {
        pthread_mutex_destroy(&created->mutex);
        std::free(created);
        return -1;
    }
    // The clock must be set before pthread_cond_init reads the attribute; otherwise monotonic
    // deadlines would be compared with the real-time clock. Each failure branch undoes only what
    // succeeded before it, and *cond is written only on success.
    if (pthread_condattr_setclock(&created->attr, CLOCK_MONOTONIC) != 0 ||
        pthread_cond_init(&created->cond, &created->attr) != 0) {
        pthread_condattr_destroy(&created->attr);
        pthread_mutex_destroy(&created->mutex);
        std::free(created);
        return -1;
    }
    *cond = created;
    return 0;
}

void qm_easy_cond_destroy(qm_easy_cond_t** cond)
{
    QM_ASSERT(cond != NULL);
    QM_ASSERT(*cond != NULL);
    pthread_cond_destroy(&(*cond)->cond);
    pthread_condattr_destroy(&(*cond)->attr);
    pthread_mutex_destroy(&(*cond)->mutex);
    std::free(*cond);
    *cond = nullptr;
}

void qm_easy_cond_lock(qm_easy_cond_t* cond)
{
    QM_ASSERT(cond != NULL);
    pthread_mutex_lock(&cond->mutex);
}

void qm_easy_cond_unlock(qm_easy_cond_t* cond)
{
    QM_ASSERT(cond != NULL);
    pthread_mutex_unlock(&cond->mutex);
}

int qm_easy_cond_trylock(qm_easy_cond_t* cond)
{
    QM_ASSERT(cond != NULL);
    return pthread_mutex_trylock(&cond->mutex);
}

// The wait releases the mutex and takes it again before returning. Wake-ups can be spurious, so
// callers test their condition in a loop.
void qm_easy_cond_wait(qm_easy_cond_t* cond)
{
    QM_ASSERT(cond != NULL);
    pthread_cond_wait(&cond->cond, &cond->mutex);
}

// The mutex is held again on return, even after ETIMEDOUT. An absolute deadline can be reused
// after a spurious wake-up without lengthening the wait.
int qm_easy_cond_timedwait(qm_easy_cond_t* cond, const struct timespec* deadline)
{
    QM_ASSERT(cond != NULL);
    QM_ASSERT(deadline != NULL);
    return pthread_cond_timedwait(&cond->cond, &cond->mutex, deadline);
}

void qm_easy_cond_signal(qm_easy_cond_t* cond)
{
    QM_ASSERT(cond != NULL);
    pthread_cond_signal(&cond->cond);
}

void qm_easy_cond_broadcast(qm_easy_cond_t* cond)
{
    QM_ASSERT(cond != NULL);
    pthread_cond_broadcast(&cond->cond);
}

struct timespec* qm_time_deadline_from(struct timespec* deadline, const struct timespec* now, uint64_t ms)
{
    QM_ASSERT(deadline != NULL);
    QM_ASSERT(now != NULL);
    deadline->tv_sec = now->tv_sec + static_cast<time_t>(ms / 1000);
    // From 5 s 900000000 ns, 1250 ms gives 6 s 1150000000 ns, carried to 7 s 150000000 ns. Both
    // parts are below one second, so one carry is enough.
    deadline->tv_nsec = now->tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    if (deadline->tv_nsec >= 1000000000L) {
        deadline->tv_nsec -= 1000000000L;
        deadline->tv_sec += 1;
    }
    return deadline;
}

struct timespec* qm_time_deadline_ms(struct timespec* deadline, uint64_t ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qm_time_deadline_from(deadline, &now, ms);
}
