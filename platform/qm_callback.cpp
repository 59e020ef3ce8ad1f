/*
 * Keeps {function, user} records in a list and hands an event to them one after another with the
 * mutex held throughout. Create sets up the mutex before the list, and destroy takes them down in
 * the reverse order and nulls the caller's pointer. Register and unregister take the same mutex,
 * so a call from another thread waits until a running notification is over.
 */
#include "platform/qm_callback.h"

#include "platform/qm_assert.h"

#include <cstdlib>

namespace {

struct callback_entry {
    qm_callback_fn function;
    void* user;
};

} // namespace

// A failed step undoes the ones before it, and *cb is written only on success, so after -1 the
// caller's pointer is unchanged.
int qm_callback_create(qm_callback_t** cb)
{
    QM_ASSERT(cb != NULL);
    qm_callback_t* created = static_cast<qm_callback_t*>(std::malloc(sizeof(qm_callback_t)));
    if (created == nullptr)
        return -1;
    if (pthread_mutex_init(&created->mutex, nullptr) != 0) {
        std::free(created);
        return -1;
    }
    if (qm_list_create(&created->list, sizeof(callback_entry)) != 0) {
        pthread_mutex_destroy(&created->mutex);
        std::free(created);
        return -1;
    }
    *cb = created;
    return 0;
}

void qm_callback_destroy(qm_callback_t** cb)
{
    QM_ASSERT(cb != NULL);
    QM_ASSERT(*cb != NULL);
    qm_list_destroy(&(*cb)->list);
    pthread_mutex_destroy(&(*cb)->mutex);
    std::free(*cb);
    *cb = nullptr;
}

int qm_callback_register(qm_callback_t* cb, qm_callback_fn function, void* user)
{
    QM_ASSERT(cb != NULL);
    QM_ASSERT(function != NULL);
    callback_entry entry{function, user};
    pthread_mutex_lock(&cb->mutex);
    int result = qm_list_push_back(cb->list, &entry);
    pthread_mutex_unlock(&cb->mutex);
    return result;
}

void qm_callback_unregister(qm_callback_t* cb, qm_callback_fn function, void* user)
{
    QM_ASSERT(cb != NULL);
    pthread_mutex_lock(&cb->mutex);
    qm_list_node_t* end = qm_list_end(cb->list);
    qm_list_node_t* node = qm_list_first(cb->list);
    while (node != end) {
        // The successor is read first, so the walk does not depend on a node that was just
        // removed.
        qm_list_node_t* next = qm_list_node_next(node);
        const callback_entry* entry = static_cast<const callback_entry*>(qm_list_node_data(node));
        // The null wildcard is on the stored side: {f, null} goes whatever user is passed, while
        // {f, a} stays when b is passed.
        bool same_function = entry->function == function && (entry->user == user || entry->user == nullptr);
        if (same_function || entry->function == nullptr)
            qm_list_remove(cb->list, node);
        node = next;
    }
    pthread_mutex_unlock(&cb->mutex);
}

int qm_callback_notify(qm_callback_t* cb, void* event)
{
    QM_ASSERT(cb != NULL);
    pthread_mutex_lock(&cb->mutex);
    qm_list_node_t* end = qm_list_end(cb->list);
    for (qm_list_node_t* node = qm_list_first(cb->list); node != end; node = qm_list_node_next(node)) {
        const callback_entry* entry = static_cast<const callback_entry*>(qm_list_node_data(node));
        entry->function(event, entry->user);
    }
    pthread_mutex_unlock(&cb->mutex);
    return 0;
}
