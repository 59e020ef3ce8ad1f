/*
 * Keeps fixed-size elements in separately allocated nodes, joined in a ring that the sentinel
 * closes. With a neighbour on both sides of every position, inserting and unlinking need no
 * special case for an empty list or for its ends. The push and insert functions differ only in the
 * neighbours they pass to insert_between; the pops, qm_list_remove and qm_list_destroy end in
 * unlink_and_free. A handle has to come from qm_list_create, which sets up the ring.
 */
#include "platform/qm_list.h"

#include "platform/qm_assert.h"

#include <cstdlib>
#include <cstring>

namespace {

// Allocates the node and its element copy separately; prev and next stay unset until link_between
// fills them.
qm_list_node_t* make_node(qm_list_t* list, const void* data)
{
    qm_list_node_t* node = static_cast<qm_list_node_t*>(std::malloc(sizeof(qm_list_node_t)));
    if (node == nullptr)
        return nullptr;
    node->data = std::malloc(list->element_size);
    if (node->data == nullptr) {
        // Without its element the node is useless, so a null result leaves nothing allocated.
        std::free(node);
        return nullptr;
    }
    std::memcpy(node->data, data, list->element_size);
    return node;
}

// Links the new node between two neighbours.
void link_between(qm_list_node_t* node, qm_list_node_t* prev, qm_list_node_t* next)
{
    node->prev = prev;
    node->next = next;
    // In an empty list prev and next are both the sentinel, which then points at the new node both
    // ways.
    prev->next = node;
    next->prev = node;
}

// Must not be given the sentinel, whose memory is part of the list handle; the callers rule it out
// first.
void unlink_and_free(qm_list_node_t* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    std::free(node->data);
    std::free(node);
}

// The copy is made before any link changes, so a failed allocation returns -1 and leaves the list
// as it was.
int insert_between(qm_list_t* list, const void* data, qm_list_node_t* prev, qm_list_node_t* next)
{
    QM_ASSERT(data != NULL);
    qm_list_node_t* node = make_node(list, data);
    if (node == nullptr)
        return -1;
    link_between(node, prev, next);
    return 0;
}

int pop_node(qm_list_t* list, qm_list_node_t* node, void* buf)
{
    QM_ASSERT(buf != NULL);
    // Both ends of an empty list lead back to the sentinel, so this one test serves either pop.
    if (node == &list->sentinel)
        return -1;
    // Copies element_size bytes, which buf must have room for, before the node is freed.
    std::memcpy(buf, node->data, list->element_size);
    unlink_and_free(node);
    return 0;
}

} // namespace

int qm_list_create(qm_list_t** list, size_t element_size)
{
    QM_ASSERT(list != NULL);
    qm_list_t* created = static_cast<qm_list_t*>(std::malloc(sizeof(qm_list_t)));
    if (created == nullptr)
        return -1;
    // Self-links are what every walk and emptiness test takes for an empty list.
    created->sentinel.prev = &created->sentinel;
    created->sentinel.next = &created->sentinel;
    created->sentinel.data = nullptr;
    created->element_size = element_size;
    *list = created;
    return 0;
}

void qm_list_destroy(qm_list_t** list)
{
    QM_ASSERT(list != NULL);
    QM_ASSERT(*list != NULL);
    qm_list_node_t* sentinel = &(*list)->sentinel;
    // The first node is read afresh each turn, because unlinking moves sentinel->next on.
    while (sentinel->next != sentinel)
        unlink_and_free(sentinel->next);
    std::free(*list);
    *list = nullptr;
}

int qm_list_push_back(qm_list_t* list, const void* data)
{
    QM_ASSERT(list != NULL);
    return insert_between(list, data, list->sentinel.prev, &list->sentinel);
}

int qm_list_push_front(qm_list_t* list, const void* data)
{
    QM_ASSERT(list != NULL);
    return insert_between(list, data, &list->sentinel, list->sentinel.next);
}

int qm_list_pop_front(qm_list_t* list, void* buf)
{
    QM_ASSERT(list != NULL);
    return pop_node(list, list->sentinel.next, buf);
}

int qm_list_pop_back(qm_list_t* list, void* buf)
{
    QM_ASSERT(list != NULL);
    return pop_node(list, list->sentinel.prev, buf);
}

qm_list_node_t* qm_list_first(qm_list_t* list)
{
    QM_ASSERT(list != NULL);
    // An empty list gives the sentinel, equal to qm_list_end, so a walk ends before its first
    // element.
    return list->sentinel.next;
}

qm_list_node_t* qm_list_last(qm_list_t* list)
{
    QM_ASSERT(list != NULL);
    return list->sentinel.prev;
}

qm_list_node_t* qm_list_end(qm_list_t* list)
{
    QM_ASSERT(list != NULL);
    return &list->sentinel;
}

qm_list_node_t* qm_list_node_next(qm_list_node_t* node)
{
    QM_ASSERT(node != NULL);
    return node->next;
}

qm_list_node_t* qm_list_node_prev(qm_list_node_t* node)
{
    QM_ASSERT(node != NULL);
    return node->prev;
}

void* qm_list_node_data(qm_list_node_t* node)
{
    QM_ASSERT(node != NULL);
    // Points at the list's own copy, which is gone once the node is removed; the sentinel gives
    // null.
    return node->data;
}

int qm_list_insert_after(qm_list_t* list, qm_list_node_t* node, const void* data)
{
    QM_ASSERT(list != NULL);
    QM_ASSERT(node != NULL);
    // With the sentinel as node this inserts at the front.
    return insert_between(list, data, node, node->next);
}

int qm_list_insert_before(qm_list_t* list, qm_list_node_t* node, const void* data)
{
    QM_ASSERT(list != NULL);
    QM_ASSERT(node != NULL);
    // With the sentinel as node this inserts at the back.
    return insert_between(list, data, node->prev, node);
}

int qm_list_remove(qm_list_t* list, qm_list_node_t* node)
{
    QM_ASSERT(list != NULL);
    QM_ASSERT(node != NULL);
    if (node == &list->sentinel)
        return -1;
    unlink_and_free(node);
    return 0;
}

size_t qm_list_count(qm_list_t* list)
{
    QM_ASSERT(list != NULL);
    size_t count = 0;
    // Walks the whole ring, so qm_list_is_empty is the cheaper test for emptiness.
    for (qm_list_node_t* node = list->sentinel.next; node != &list->sentinel; node = node->next)
        ++count;
    return count;
}

int qm_list_is_empty(qm_list_t* list)
{
    QM_ASSERT(list != NULL);
    return list->sentinel.next == &list->sentinel ? 1 : 0;
}

void qm_list_foreach(qm_list_t* list, void* user, qm_list_visit_fn callback)
{
    QM_ASSERT(list != NULL);
    QM_ASSERT(callback != NULL);
    size_t index = 0;
    for (qm_list_node_t* node = list->sentinel.next; node != &list->sentinel; node = node->next) {
        // node->next is read after the callback returns, so the callback must not remove the
        // element it was given.
        if (callback(index++, node->data, user) == 0)
            return;
    }
}

void qm_list_foreach_reverse(qm_list_t* list, void* user, qm_list_visit_fn callback)
{
    QM_ASSERT(list != NULL);
    QM_ASSERT(callback != NULL);
    size_t index = 0;
    for (qm_list_node_t* node = list->sentinel.prev; node != &list->sentinel; node = node->prev) {
        // The index counts from the back: of three elements the last is visited with index 0.
        if (callback(index++, node->data, user) == 0)
            return;
    }
}
