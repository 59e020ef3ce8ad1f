/*
 * Runs a machine whose states are plain functions. Posting an event or requesting a transition
 * stores work with its own heap copy of the caller's data; qm_sm_run later performs it, the
 * transition first and then one event. The queue links posting threads to the running one, while
 * the lock covers the three state pointers and is released before a state function is called. A
 * data copy is freed once the state call that receives it returns.
 */
#include "platform/utils_fsm.h"

#include "platform/qm_assert.h"

#include <cstdlib>
#include <cstring>

namespace {

// A heap copy of size bytes, or null for no data; false when it cannot be had.
bool copy_data(const void* data, int32_t size, void** copy, int32_t* copy_size)
{
    *copy = nullptr;
    *copy_size = 0;
    // A null pointer or a size of zero or less is a success with null and 0, so callers need no
    // case of their own for absent data.
    if (data == nullptr || size <= 0)
        return true;
    void* block = std::malloc(static_cast<size_t>(size));
    if (block == nullptr)
        return false;
    std::memcpy(block, data, static_cast<size_t>(size));
    *copy = block;
    *copy_size = size;
    return true;
}

} // namespace

int qm_sm_create(qm_sm_t** sm, qm_sm_state_t init_state, const void* init_data, int32_t init_size,
                 uint32_t event_queue_length, void* user_data)
{
    QM_ASSERT(sm != NULL);
    QM_ASSERT(init_state != NULL);
    QM_ASSERT(event_queue_length != 0);
    // Zeroed memory leaves state and prev_state null: the first run then sees next_state as
    // different and has no old state to exit.
    qm_sm_t* machine = static_cast<qm_sm_t*>(std::calloc(1, sizeof(qm_sm_t)));
    if (machine == nullptr)
        return -1;
    if (!copy_data(init_data, init_size, &machine->transition_data, &machine->transition_size)) {
        std::free(machine);
        return -1;
    }
    if (pthread_rwlock_init(&machine->lock, nullptr) != 0) {
        std::free(machine->transition_data);
        std::free(machine);
        return -1;
    }
    if (qm_queue_create(&machine->event_queue, sizeof(qm_sm_event_t), event_queue_length) != 0) {
        pthread_rwlock_destroy(&machine->lock);
        std::free(machine->transition_data);
        std::free(machine);
        return -1;
    }
    machine->next_state = init_state;
    machine->user_data = user_data;
    *sm = machine;
    return 0;
}

void qm_sm_destroy(qm_sm_t** sm)
{
    QM_ASSERT(sm != NULL);
    qm_sm_t* machine = *sm;
    QM_ASSERT(machine != NULL);
    std::free(machine->transition_data);
    qm_sm_event_t event;
    // Queued records hold bare pointers, so destroying the queue alone would leak the data of
    // undelivered events.
    while (qm_queue_try_read(machine->event_queue, &event, 1) == 1)
        std::free(event.data);
    qm_queue_destroy(&machine->event_queue);
    pthread_rwlock_destroy(&machine->lock);
    std::free(machine);
    *sm = nullptr;
}

void qm_sm_run(qm_sm_t* sm)
{
    QM_ASSERT(sm != NULL);
    pthread_rwlock_wrlock(&sm->lock);
    bool pending = sm->next_state != sm->state;
    // Released before the calls into states, since these may call qm_sm_transition or
    // qm_sm_get_state, which take the same lock.
    pthread_rwlock_unlock(&sm->lock);
    if (pending) {
        if (sm->state != nullptr)
            sm->state(sm, QM_SM_EVENT_ID_EXIT, nullptr, 0);
        pthread_rwlock_wrlock(&sm->lock);
        sm->prev_state = sm->state;
        // next_state is read anew: if B was requested and the exit of A requests C, C is entered
        // with C's data and B is skipped.
        sm->state = sm->next_state;
        pthread_rwlock_unlock(&sm->lock);
        // The data leaves the machine before entry runs: a transition that
        // entry requests stores its own data there, which must survive.
        void* data = sm->transition_data;
        int32_t size = sm->transition_size;
        sm->transition_data = nullptr;
        sm->transition_size = 0;
        sm->state(sm, QM_SM_EVENT_ID_ENTRY, data, size);
        std::free(data);
    }
    qm_sm_event_t event;
    // A transition requested during entry waits for the next call, so this event still reaches the
    // state just entered.
    if (qm_queue_try_read(sm->event_queue, &event, 1) == 1) {
        sm->state(sm, event.id, event.data, event.size);
        std::free(event.data);
    } else {
        sm->state(sm, QM_SM_EVENT_ID_IDLE, nullptr, 0);
    }
}

int qm_sm_post_event(qm_sm_t* sm, int32_t id, const void* data, int32_t size)
{
    QM_ASSERT(sm != NULL);
    qm_sm_event_t event;
    event.id = id;
    if (!copy_data(data, size, &event.data, &event.size))
        return -1;
    qm_queue_write(sm->event_queue, &event, 1);
    return 0;
}

int qm_sm_transition(qm_sm_t* sm, qm_sm_state_t state, const void* data, int32_t size)
{
    QM_ASSERT(sm != NULL);
    // The data handed to entry was detached from the machine before the call, so entry may pass it
    // on here without it being freed first.
    std::free(sm->transition_data);
    if (!copy_data(data, size, &sm->transition_data, &sm->transition_size))
        return -1;
    pthread_rwlock_wrlock(&sm->lock);
    sm->next_state = state;
    pthread_rwlock_unlock(&sm->lock);
    return 0;
}

// Null until the first run step has entered the initial state.
qm_sm_state_t qm_sm_get_state(qm_sm_t* sm)
{
    QM_ASSERT(sm != NULL);
    pthread_rwlock_rdlock(&sm->lock);
    qm_sm_state_t state = sm->state;
    pthread_rwlock_unlock(&sm->lock);
    return state;
}

qm_sm_state_t qm_sm_get_prev_state(qm_sm_t* sm)
{
    QM_ASSERT(sm != NULL);
    pthread_rwlock_rdlock(&sm->lock);
    qm_sm_state_t state = sm->prev_state;
    pthread_rwlock_unlock(&sm->lock);
    return state;
}

uint32_t qm_sm_event_queue_free(qm_sm_t* sm)
{
    QM_ASSERT(sm != NULL);
    return qm_queue_free_count(sm->event_queue);
}

void* qm_sm_get_user_data(qm_sm_t* sm)
{
    QM_ASSERT(sm != NULL);
    return sm->user_data;
}

void* qm_sm_set_user_data(qm_sm_t* sm, void* user_data)
{
    QM_ASSERT(sm != NULL);
    void* previous = sm->user_data;
    sm->user_data = user_data;
    return previous;
}
