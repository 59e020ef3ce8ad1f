// An observer list: modules keep one and notify every registered function of
// each event. Observers run on the notifying thread while the list's mutex is
// held, so they must return quickly and must not register, unregister or
// notify on the same list.
#pragma once

#include "platform/qm_list.h"

#include <pthread.h>

typedef void (*qm_callback_fn)(void* event, void* user);

typedef struct qm_callback {
    qm_list_t* list;  // entries {function, user} in registration order
    pthread_mutex_t mutex;
} qm_callback_t;

int qm_callback_create(qm_callback_t** cb);
void qm_callback_destroy(qm_callback_t** cb);
// Appends {function, user}; the same function may be registered more than once.
int qm_callback_register(qm_callback_t* cb, qm_callback_fn function, void* user);
// Removes every entry of the function whose user equals the given user or is
// null, and every entry whose function is null.
void qm_callback_unregister(qm_callback_t* cb, qm_callback_fn function, void* user);
// Calls every entry as function(event, user) in registration order.
int qm_callback_notify(qm_callback_t* cb, void* event);
