/*
 * Runs the state machine on top of a bounded ring of events guarded by a mutex. Posting copies the
 * data to the heap and puts the event in the ring; utils_ehsm_run takes one out, offers it to the
 * current state and then up the parents until a handler returns 0, and frees the copy. Transitions
 * bypass the ring and call the handlers directly. States must be created parent first, because the
 * depth computed there steers the transition's search for a common ancestor.
 */
#include "platform/utils_ehsm.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Returns from the function that uses it, so it must stand before anything that would need
// undoing. The flush gets the message out even if the process dies soon after.
#define EHSM_CHECK(condition, result)                                                          \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            printf("ERR: FUNC %s LINE %d  COND %s\n", __func__, __LINE__, "(" #condition ")"); \
            fflush(stdout);                                                                    \
            return result;                                                                     \
        }                                                                                      \
    } while (0)

namespace {

// Returning 0 ends the climb in utils_ehsm_run, so an event that no state wanted counts as
// handled, with or without a callback.
int root_handler(utils_ehsm_t* ehsm, utils_ehsm_event_t* event)
{
    if (ehsm->callback != nullptr)
        ehsm->callback(ehsm, event);
    return 0;
}

utils_ehsm_state_t root_state = {nullptr, root_handler, "root", 0};

void unlock_mutex(void* mutex)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

// Takes the queue's mutex; a thread cancelled while it waits for room
// releases the mutex on its way out.
bool queue_put(utils_ehsm_queue_t* queue, const utils_ehsm_event_t& event, bool wait)
{
    bool stored = false;
    pthread_mutex_lock(&queue->mutex);
    pthread_cleanup_push(unlock_mutex, &queue->mutex);
    // The condition is tested again after each wake-up, since a wake-up may be spurious or another
    // poster may have taken the room first.
    while (wait && queue->write_count - queue->read_count >= queue->size)
        pthread_cond_wait(&queue->cond, &queue->mutex);
    if (queue->write_count - queue->read_count < queue->size) {
        // With size 4, write_count 6 and read_count 3, three events are queued and this one goes
        // to slot 2.
        queue->events[queue->write_count % queue->size] = event;
        queue->write_count++;
        stored = true;
        pthread_cond_signal(&queue->cond);
    }
    // The argument 1 runs the unlock on the normal path as well, so there is no separate unlock.
    // Code between the push and this pop must not return.
    pthread_cleanup_pop(1);
    return stored;
}

// Does not wait: on an empty queue it returns false and leaves *event as it was, which
// utils_ehsm_run relies on for its idle event.
bool queue_try_get(utils_ehsm_queue_t* queue, utils_ehsm_event_t* event)
{
    bool taken = false;
    pthread_mutex_lock(&queue->mutex);
    if (queue->write_count != queue->read_count) {
        *event = queue->events[queue->read_count % queue->size];
        queue->read_count++;
        taken = true;
        // Wakes a poster that waits in queue_put for the slot just freed.
        pthread_cond_signal(&queue->cond);
    }
    pthread_mutex_unlock(&queue->mutex);
    return taken;
}

utils_ehsm_queue_t* queue_create(uint32_t size)
{
    // The zeroed memory makes both counts 0, which is the empty queue. Each failure below releases
    // what was set up before it, in reverse order.
    auto* queue = static_cast<utils_ehsm_queue_t*>(calloc(1, sizeof(utils_ehsm_queue_t)));
    if (queue == nullptr)
        return nullptr;
    queue->size = size;
    queue->events = static_cast<utils_ehsm_event_t*>(calloc(size, sizeof(utils_ehsm_event_t)));
    if (queue->events == nullptr) {
        free(queue);
        return nullptr;
    }
    if (pthread_mutex_init(&queue->mutex, nullptr) != 0) {
        free(queue->events);
        free(queue);
        return nullptr;
    }
    if (pthread_condattr_init(&queue->cond_attr) != 0) {
        pthread_mutex_destroy(&queue->mutex);
        free(queue->events);
        free(queue);
        return nullptr;
    }
    if (pthread_condattr_setclock(&queue->cond_attr, CLOCK_MONOTONIC) != 0 ||
        pthread_cond_init(&queue->cond, &queue->cond_attr) != 0) {
        pthread_condattr_destroy(&queue->cond_attr);
        pthread_mutex_destroy(&queue->mutex);
        free(queue->events);
        free(queue);
        return nullptr;
    }
    return queue;
}

// The caller keeps its own data and may reuse it on return. With null data or a size of 0 or less,
// the event is queued without data.
int post(utils_ehsm_t* ehsm, int32_t id, const void* data, int32_t size, bool wait)
{
    utils_ehsm_event_t event = {id, nullptr, 0};
    if (size > 0 && data != nullptr) {
        event.data = malloc(static_cast<size_t>(size));
        if (event.data == nullptr) {
            printf("ehsm alloc for event data failed\n");
            fflush(stdout);
            return -1;
        }
        memcpy(event.data, data, static_cast<size_t>(size));
        event.size = size;
    }
    if (!queue_put(ehsm->event_queue, event, wait)) {
        // The copy was not handed over to the queue, so it is freed here.
        free(event.data);
        return -2;
    }
    return 0;
}

} // namespace

extern "C" {

utils_ehsm_state_t* utils_ehsm_root_state(void)
{
    return &root_state;
}

int utils_ehsm_create_state(utils_ehsm_state_t* state, utils_ehsm_state_t* parent, utils_ehsm_handler_t handler,
                            const char* name)
{
    EHSM_CHECK(state != ((void *)0), -1);
    state->parent = parent != nullptr ? parent : &root_state;
    state->handler = handler;
    state->name = name;
    unsigned depth = static_cast<unsigned>(state->parent->depth) + 1;
    // Capping at 255 keeps a depth of 256 from wrapping to 0 in the 8-bit field and passing the
    // check below.
    state->depth = static_cast<uint8_t>(depth > 255 ? 255 : depth);
    EHSM_CHECK(state->depth < 8, -1);
    return 0;
}

int utils_ehsm_create(utils_ehsm_t* ehsm, const char* name, utils_ehsm_state_t* initial_state,
                      utils_ehsm_callback_t callback, uint32_t event_queue_size, void* user_data)
{
    EHSM_CHECK(ehsm != ((void *)0), -1);
    EHSM_CHECK(initial_state != ((void *)0), -2);
    EHSM_CHECK(event_queue_size > 0, -3);
    ehsm->name = name;
    ehsm->callback = callback;
    ehsm->user_data = user_data;
    ehsm->current_state = initial_state;
    ehsm->previous_state = nullptr;
    ehsm->started = 0;
    // Set last, so that after a failure the other fields are filled and event_queue is null, which
    // the posting functions refuse.
    ehsm->event_queue = queue_create(event_queue_size);
    EHSM_CHECK(ehsm->event_queue != ((void *)0), -4);
    return 0;
}

int utils_ehsm_destroy(utils_ehsm_t* ehsm)
{
    EHSM_CHECK(ehsm != ((void *)0), -1);
    utils_ehsm_queue_t* queue = ehsm->event_queue;
    if (queue == nullptr)
        return 0;
    utils_ehsm_event_t event;
    // The queue owns the copies of undelivered events, so they are freed before the ring. No other
    // thread may still be using the queue at this point.
    while (queue_try_get(queue, &event))
        free(event.data);
    pthread_cond_destroy(&queue->cond);
    pthread_condattr_destroy(&queue->cond_attr);
    pthread_mutex_destroy(&queue->mutex);
    free(queue->events);
    free(queue);
    // With the pointer cleared, a second destroy returns 0 and later posts are refused.
    ehsm->event_queue = nullptr;
    return 0;
}

int utils_ehsm_event(utils_ehsm_t* ehsm, int32_t id, const void* data, int32_t size)
{
    EHSM_CHECK(ehsm != ((void *)0), -1);
    EHSM_CHECK(ehsm->event_queue != ((void *)0), -1);
    // Waits until a run step makes room, so on the machine's own thread a full queue would block
    // for good.
    return post(ehsm, id, data, size, true);
}

int utils_ehsm_try_event(utils_ehsm_t* ehsm, int32_t id, const void* data, int32_t size)
{
    EHSM_CHECK(ehsm != ((void *)0), -1);
    EHSM_CHECK(ehsm->event_queue != ((void *)0), -1);
    return post(ehsm, id, data, size, false);
}

uint32_t utils_ehsm_event_count(utils_ehsm_t* ehsm)
{
    if (ehsm == nullptr || ehsm->event_queue == nullptr)
        return 0;
    utils_ehsm_queue_t* queue = ehsm->event_queue;
    pthread_mutex_lock(&queue->mutex);
    // The count is a snapshot that other threads may change as soon as the mutex is released.
    uint32_t count = queue->write_count - queue->read_count;
    pthread_mutex_unlock(&queue->mutex);
    return count;
}

int utils_ehsm_transition(utils_ehsm_t* ehsm, utils_ehsm_state_t* target)
{
    EHSM_CHECK(ehsm != ((void *)0), -1);
    EHSM_CHECK(target != ((void *)0), -1);
    // Depths are limited, so each path holds at most the states below the root.
    utils_ehsm_state_t* exits[UTILS_EHSM_MAX_DEPTH + 1];
    utils_ehsm_state_t* entries[UTILS_EHSM_MAX_DEPTH + 1];
    int exit_count = 0;
    int entry_count = 0;
    utils_ehsm_state_t* from = ehsm->current_state;
    utils_ehsm_state_t* to = target;
    if (from != nullptr) {
        // The deeper side climbs until both stand at the same depth, then both climb together
        // until they meet, at the latest at the root. From B (depth 2, under A) to C (depth 1),
        // exits holds B and A, and entries holds C. When current and target are the same state,
        // both lists stay empty and just init is sent.
        while (from->depth > to->depth) {
            exits[exit_count++] = from;
            from = from->parent;
        }
        while (to->depth > from->depth) {
            entries[entry_count++] = to;
            to = to->parent;
        }
        while (from != to) {
            exits[exit_count++] = from;
            entries[entry_count++] = to;
            from = from->parent;
            to = to->parent;
        }
    }
    utils_ehsm_event_t event = {UTILS_EHSM_EVENT_EXIT, nullptr, 0};
    for (int i = 0; i < exit_count; ++i)
        exits[i]->handler(ehsm, &event);
    event.id = UTILS_EHSM_EVENT_ENTRY;
    // The entries were collected from the target upward, so they are walked backward to enter
    // parents before children.
    for (int i = entry_count - 1; i >= 0; --i)
        entries[i]->handler(ehsm, &event);
    // Exit and entry handlers still see the old current_state; the init handler sees the new one.
    ehsm->previous_state = ehsm->current_state;
    ehsm->current_state = target;
    event.id = UTILS_EHSM_EVENT_INIT;
    target->handler(ehsm, &event);
    return 0;
}

int utils_ehsm_run(utils_ehsm_t* ehsm)
{
    EHSM_CHECK(ehsm != ((void *)0), -1);
    EHSM_CHECK(ehsm->current_state != ((void *)0), -2);
    if (ehsm->started == 0) {
        // The target is the current state itself, so the first step sends it init without entry,
        // then goes on to deliver an event.
        utils_ehsm_transition(ehsm, ehsm->current_state);
        ehsm->started = 1;
    }
    utils_ehsm_event_t event = {UTILS_EHSM_EVENT_IDLE, nullptr, 0};
    if (ehsm->event_queue != nullptr)
        queue_try_get(ehsm->event_queue, &event);
    int result = 0;
    // The climb follows the parents of the state that was current at the start, even if a handler
    // makes a transition on the way.
    for (utils_ehsm_state_t* state = ehsm->current_state; state != nullptr; state = state->parent) {
        result = state->handler(ehsm, &event);
        if (result == 0)
            break;
    }
    // The data lives just for this step, so a handler that needs it later must copy it. For the
    // idle event the pointer is null and free does nothing.
    free(event.data);
    return result;
}

} // extern "C"
