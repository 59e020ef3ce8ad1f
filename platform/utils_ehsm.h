// A hierarchical event-driven state machine. States form a tree below one
// process-wide root state; a transition sends exit to the states left
// (innermost first) and entry to the states entered (outermost first), then
// init to the target. One run step delivers one queued event (or the idle
// event when none is queued) to the current state; a handler that returns
// non-zero passes the event to its parent. Events may be posted from any
// thread; the run step and transitions belong to the machine's own thread.
// Failures print "ERR: FUNC <function> LINE <line>  COND <condition>" on
// standard output and return a negative number; nothing aborts.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    UTILS_EHSM_EVENT_ENTRY = 0,
    UTILS_EHSM_EVENT_EXIT = 1,
    UTILS_EHSM_EVENT_INIT = 2,
    UTILS_EHSM_EVENT_IDLE = 3,
    // The first id free for the machine's own events.
    UTILS_EHSM_EVENT_USER = 4,
};

// The deepest a state may stand below the root.
#define UTILS_EHSM_MAX_DEPTH 7

typedef struct utils_ehsm_event {
    int32_t id;
    void* data;    // heap copy owned by the event, or null
    int32_t size;  // byte length of data, 0 when none
} utils_ehsm_event_t;

struct utils_ehsm;

// Returns 0 when it handled the event, non-zero to pass it to the parent.
typedef int (*utils_ehsm_handler_t)(struct utils_ehsm* ehsm, utils_ehsm_event_t* event);
// Hears the events that reach the root state.
typedef void (*utils_ehsm_callback_t)(struct utils_ehsm* ehsm, utils_ehsm_event_t* event);

typedef struct utils_ehsm_state {
    struct utils_ehsm_state* parent;  // null only for the root
    utils_ehsm_handler_t handler;
    const char* name;
    uint8_t depth;  // 0 for the root
} utils_ehsm_state_t;

typedef struct utils_ehsm_queue {
    utils_ehsm_event_t* events;
    uint32_t size;
    uint32_t write_count;  // free-running; slot = count % size
    uint32_t read_count;
    pthread_mutex_t mutex;
    pthread_condattr_t cond_attr;
    pthread_cond_t cond;
} utils_ehsm_queue_t;

typedef struct utils_ehsm {
    const char* name;
    utils_ehsm_queue_t* event_queue;
    utils_ehsm_state_t* current_state;
    utils_ehsm_state_t* previous_state;  // null before the first transition
    utils_ehsm_callback_t callback;      // may be null
    void* user_data;
    uint8_t started;  // 0 until the first run step
} utils_ehsm_t;

// The root state every state without a parent hangs below.
utils_ehsm_state_t* utils_ehsm_root_state(void);

// 0, or -1 when the state would stand deeper than UTILS_EHSM_MAX_DEPTH (such
// a state must not be used).
int utils_ehsm_create_state(utils_ehsm_state_t* state, utils_ehsm_state_t* parent, utils_ehsm_handler_t handler,
                            const char* name);
// 0; -1 null machine, -2 null initial state, -3 queue size 0, -4 when the
// queue cannot be had (event_queue is then null).
int utils_ehsm_create(utils_ehsm_t* ehsm, const char* name, utils_ehsm_state_t* initial_state,
                      utils_ehsm_callback_t callback, uint32_t event_queue_size, void* user_data);
// Frees the queue; queued events (and their data) are dropped. -1 null machine.
int utils_ehsm_destroy(utils_ehsm_t* ehsm);
// Queues an event with a heap copy of size bytes of data (no copy when size
// is 0); waits while the queue is full. -1 when the copy cannot be had.
int utils_ehsm_event(utils_ehsm_t* ehsm, int32_t id, const void* data, int32_t size);
// The same without waiting: -2 (and nothing queued) when the queue is full.
// For the machine's own thread, which alone drains the queue.
int utils_ehsm_try_event(utils_ehsm_t* ehsm, int32_t id, const void* data, int32_t size);
// Number of queued events.
uint32_t utils_ehsm_event_count(utils_ehsm_t* ehsm);
// Transition to target at once, on the calling thread; 0.
int utils_ehsm_transition(utils_ehsm_t* ehsm, utils_ehsm_state_t* target);
// One run step; the last handler's result, -1 null machine, -2 no current state.
int utils_ehsm_run(utils_ehsm_t* ehsm);

#ifdef __cplusplus
}
#endif
