// A mutex paired with a condition variable that measures time on the
// monotonic clock, and the absolute deadline its timed wait takes.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <ctime>

typedef struct qm_easy_cond {
    pthread_cond_t cond;
    pthread_condattr_t attr;
    pthread_mutex_t mutex;
} qm_easy_cond_t;

int qm_easy_cond_create(qm_easy_cond_t** cond);
void qm_easy_cond_destroy(qm_easy_cond_t** cond);
void qm_easy_cond_lock(qm_easy_cond_t* cond);
void qm_easy_cond_unlock(qm_easy_cond_t* cond);
// 0 when the mutex was taken, else the thread library's error (busy).
int qm_easy_cond_trylock(qm_easy_cond_t* cond);
// The mutex must be held.
void qm_easy_cond_wait(qm_easy_cond_t* cond);
// 0 when woken, ETIMEDOUT when the absolute monotonic deadline passed.
int qm_easy_cond_timedwait(qm_easy_cond_t* cond, const struct timespec* deadline);
void qm_easy_cond_signal(qm_easy_cond_t* cond);
void qm_easy_cond_broadcast(qm_easy_cond_t* cond);

// Fills the record with the monotonic time now plus ms milliseconds and returns it.
struct timespec* qm_time_deadline_ms(struct timespec* deadline, uint64_t ms);
// The same from a given time (the arithmetic of qm_time_deadline_ms).
struct timespec* qm_time_deadline_from(struct timespec* deadline, const struct timespec* now, uint64_t ms);
