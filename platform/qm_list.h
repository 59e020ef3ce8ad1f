// A circular doubly linked list that keeps its own copy of every element.
// No lock: its users hold their own.
//
// Walk: for (node = qm_list_first(list); node != qm_list_end(list);
//            node = qm_list_node_next(node)) use qm_list_node_data(node);
// a walk that removes nodes fetches the next node before removing.
#pragma once

#include <cstddef>

typedef struct qm_list_node {
    struct qm_list_node* prev;
    struct qm_list_node* next;
    void* data;
} qm_list_node_t;

// The handle is the sentinel: an empty list's sentinel points at itself.
typedef struct qm_list {
    qm_list_node_t sentinel;
    size_t element_size;
} qm_list_t;

int qm_list_create(qm_list_t** list, size_t element_size);
void qm_list_destroy(qm_list_t** list);

int qm_list_push_back(qm_list_t* list, const void* data);
int qm_list_push_front(qm_list_t* list, const void* data);
// Copies the element out and frees its node; -1 (destination untouched) when empty.
int qm_list_pop_front(qm_list_t* list, void* buf);
int qm_list_pop_back(qm_list_t* list, void* buf);

qm_list_node_t* qm_list_first(qm_list_t* list);
qm_list_node_t* qm_list_last(qm_list_t* list);
// The sentinel, which marks both ends of a walk.
qm_list_node_t* qm_list_end(qm_list_t* list);
qm_list_node_t* qm_list_node_next(qm_list_node_t* node);
qm_list_node_t* qm_list_node_prev(qm_list_node_t* node);
void* qm_list_node_data(qm_list_node_t* node);

int qm_list_insert_after(qm_list_t* list, qm_list_node_t* node, const void* data);
int qm_list_insert_before(qm_list_t* list, qm_list_node_t* node, const void* data);
// Unlinks and frees the node with its copy; -1 for the sentinel.
int qm_list_remove(qm_list_t* list, qm_list_node_t* node);

size_t qm_list_count(qm_list_t* list);
int qm_list_is_empty(qm_list_t* list);

// callback(index, element, user) for each element; the walk stops after a call returning 0.
typedef int (*qm_list_visit_fn)(size_t index, void* element, void* user);
void qm_list_foreach(qm_list_t* list, void* user, qm_list_visit_fn callback);
void qm_list_foreach_reverse(qm_list_t* list, void* user, qm_list_visit_fn callback);
