// The flat event-driven state machine of the platform services (Wi-Fi,
// Bluetooth): states are functions; events are posted from any thread and
// delivered one per run step by the owner's task, which alone calls
// qm_sm_run. The hierarchical machine is platform/utils_ehsm.h.
#pragma once

#include "platform/qm_queue.h"

#include <cstdint>
#include <pthread.h>

// Pseudo-events of the engine; module events use ids 0 and up.
enum {
    QM_SM_EVENT_ID_IDLE = -1,   // a run step found no event queued
    QM_SM_EVENT_ID_ENTRY = -2,  // the state became current; data is the transition data
    QM_SM_EVENT_ID_EXIT = -3,   // the state is being left
};

typedef struct qm_sm qm_sm_t;
// A state; its result is not used. Data is valid only during the call.
typedef int (*qm_sm_state_t)(qm_sm_t* sm, int32_t event, void* data, int32_t size);

struct qm_sm {
    qm_sm_state_t prev_state;
    qm_sm_state_t state;
    qm_sm_state_t next_state;  // a transition is pending while it differs from state
    void* transition_data;     // heap copy for the next state's entry, or null
    int32_t transition_size;
    void* user_data;
    qm_queue_t* event_queue;   // qm_sm_event_t records
    pthread_rwlock_t lock;     // guards prev_state, state and next_state
};

typedef struct qm_sm_event {
    int32_t id;
    void* data;    // heap copy owned by the event, or null
    int32_t size;  // 0 without data
} qm_sm_event_t;

// Creates the machine with a pending transition into the initial state,
// carrying a copy of the initial data (when not null). A null initial state or
// a queue length of 0 is fatal. 0, or -1 with nothing allocated.
int qm_sm_create(qm_sm_t** sm, qm_sm_state_t init_state, const void* init_data, int32_t init_size,
                 uint32_t event_queue_length, void* user_data);
// Frees pending transition data and the data of every queued event.
void qm_sm_destroy(qm_sm_t** sm);

// One run step: a pending transition (exit of the old state, entry of the
// new one with the transition data), then one queued event or idle.
void qm_sm_run(qm_sm_t* sm);

// Queues an event with a copy of the data (none when data is null). Waits
// while the queue is full. -1 when the copy cannot be allocated.
int qm_sm_post_event(qm_sm_t* sm, int32_t id, const void* data, int32_t size);
// Requests a transition for the next run step, with a copy of the data; a
// second request before that step replaces the first and its data. For the
// machine's own thread. -1 (the pending data cleared, next_state unchanged)
// when the copy cannot be allocated.
int qm_sm_transition(qm_sm_t* sm, qm_sm_state_t state, const void* data, int32_t size);

qm_sm_state_t qm_sm_get_state(qm_sm_t* sm);
qm_sm_state_t qm_sm_get_prev_state(qm_sm_t* sm);
uint32_t qm_sm_event_queue_free(qm_sm_t* sm);
void* qm_sm_get_user_data(qm_sm_t* sm);
void* qm_sm_set_user_data(qm_sm_t* sm, void* user_data);
